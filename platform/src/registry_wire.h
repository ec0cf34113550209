// One registry operation as a value, and its answer: what a process that may not write the store
// sends to the set-uid helper quv-regsvc on its standard input, and what comes back on its
// standard output. A process that owns the store runs the same operation directly.
#ifndef QUVPLATFORM_REGISTRY_WIRE_H
#define QUVPLATFORM_REGISTRY_WIRE_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quvplatform/machine.h"
#include "registry_store.h"

namespace quv::reg {

// The numbers are what Encode writes and Decode reads, starting at 1, so inserting or reordering a
// member changes the meaning of every message; a number outside the list still decodes and Execute
// refuses it.
enum class Op : uint32_t { OpenKey = 1, Query, Set, DeleteValue, DeleteKey, EnumKey, EnumValue, GetDacl };

// One struct serves every Op: an operation reads only its own fields, but all of them are always
// encoded, so every request has the same field order on the wire.
struct Request {
  Op op = Op::OpenKey;
  int64_t key = kRootKeyId;
  std::vector<std::u16string> path;
  REGSAM sam = 0;
  bool create = false;
  std::optional<Dacl> dacl;
  std::u16string name;
  DWORD type = 0;
  std::string data;
  DWORD index = 0;
  bool tree = false;
};

// rc stays ERROR_GEN_FAILURE only if nothing sets it; Execute sets it for every op, including an
// unknown one.
struct Response {
  LONG rc = ERROR_GEN_FAILURE;
  int64_t id = 0;
  DWORD granted = 0;
  DWORD disposition = 0;
  DWORD type = 0;
  std::string data;
  std::u16string name;
  Dacl dacl;
};

// Requests larger than this are refused by the helper unread.
inline constexpr uint64_t kMaxMessage = 64u << 20;

class Writer {
 public:
  // Always eight bytes, least significant first, whatever the host's byte order: Num(258) appends
  // 02 01 and then six zero bytes.
  void Num(uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Length-prefixed, so the bytes may hold anything, NUL included.
  void Str(const std::string& s) {
    Num(s.size());
    out += s;
  }
  void WStr(const std::u16string& s) { Str(ToUtf8(s)); }
  std::string out;
};

// Holds a reference to the input, which must outlive the Reader. ok only ever goes from true to
// false, so a caller can make every read and check ok once at the end.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  uint64_t Num() {
    // pos_ never passes size(), so this subtraction cannot wrap; fewer than eight bytes left means
    // a short message.
    if (s_.size() - pos_ < 8) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s_[pos_ + i])) << (8 * i);
    pos_ += 8;
    return v;
  }
  std::string Str() {
    uint64_t n = Num();
    // Checking n against the bytes left before substr keeps an oversized length from reading past
    // the message.
    if (!ok || n > s_.size() - pos_) {
      ok = false;
      return {};
    }
    std::string r = s_.substr(pos_, n);
    pos_ += n;
    return r;
  }
  std::u16string WStr() { return FromUtf8(Str()); }
  bool ok = true;

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

inline std::string Encode(const Request& r) {
  Writer w;
  w.Num(static_cast<uint32_t>(r.op));
  w.Num(static_cast<uint64_t>(r.key));
  w.Num(r.path.size());
  for (const auto& p : r.path) w.WStr(p);
  w.Num(r.sam);
  w.Num(r.create);
  // The flag and the DACL text are both always written, an empty text when there is no DACL, so
  // the fields after them sit in the same place either way.
  w.Num(r.dacl.has_value());
  w.Str(r.dacl ? DaclToText(*r.dacl) : std::string());
  w.WStr(r.name);
  w.Num(r.type);
  w.Str(r.data);
  w.Num(r.index);
  w.Num(r.tree);
  return w.out;
}

inline bool Decode(const std::string& s, Request& r) {
  Reader rd(s);
  r.op = static_cast<Op>(rd.Num());
  r.key = static_cast<int64_t>(rd.Num());
  uint64_t n = rd.Num();
  // The count is capped before the loop so a huge value cannot drive endless push_backs; the loop
  // also stops at the first failed read.
  if (!rd.ok || n > 4096) return false;
  r.path.clear();
  for (uint64_t i = 0; i < n && rd.ok; ++i) r.path.push_back(rd.WStr());
  r.sam = static_cast<REGSAM>(rd.Num());
  r.create = rd.Num() != 0;
  bool hasDacl = rd.Num() != 0;
  std::string daclText = rd.Str();
  if (hasDacl) r.dacl = DaclFromText(daclText);
  r.name = rd.WStr();
  r.type = static_cast<DWORD>(rd.Num());
  r.data = rd.Str();
  r.index = static_cast<DWORD>(rd.Num());
  r.tree = rd.Num() != 0;
  return rd.ok;
}

inline std::string Encode(const Response& r) {
  Writer w;
  w.Num(static_cast<uint32_t>(r.rc));
  w.Num(static_cast<uint64_t>(r.id));
  w.Num(r.granted);
  w.Num(r.disposition);
  w.Num(r.type);
  w.Str(r.data);
  w.WStr(r.name);
  // Every answer carries the DACL field, a default Dacl for all ops but GetDacl, because the
  // layout is fixed.
  w.Str(DaclToText(r.dacl));
  return w.out;
}

inline bool Decode(const std::string& s, Response& r) {
  Reader rd(s);
  r.rc = static_cast<LONG>(rd.Num());
  r.id = static_cast<int64_t>(rd.Num());
  r.granted = static_cast<DWORD>(rd.Num());
  r.disposition = static_cast<DWORD>(rd.Num());
  r.type = static_cast<DWORD>(rd.Num());
  r.data = rd.Str();
  r.name = rd.WStr();
  r.dacl = DaclFromText(rd.Str());
  return rd.ok;
}

// Runs one operation on the store for uid. Both the direct path and the helper use this, so the
// access checks are the same code wherever they run.
inline Response Execute(Store& st, uid_t uid, const Request& q) {
  Response a;
  switch (q.op) {
    case Op::OpenKey:
      a.rc = st.OpenKey(uid, q.key, q.path, q.sam, q.create, q.dacl, &a.id, &a.granted, &a.disposition);
      break;
    case Op::Query:
      a.rc = st.QueryValue(uid, q.key, q.name, &a.type, &a.data);
      break;
    case Op::Set:
      a.rc = st.SetValue(uid, q.key, q.name, q.type, q.data);
      break;
    case Op::DeleteValue:
      a.rc = st.DeleteValue(uid, q.key, q.name);
      break;
    case Op::DeleteKey:
      a.rc = st.DeleteKey(uid, q.key, q.path, q.tree);
      break;
    case Op::EnumKey:
      a.rc = st.EnumKey(uid, q.key, q.index, &a.name);
      break;
    case Op::EnumValue:
      a.rc = st.EnumValue(uid, q.key, q.index, &a.name, &a.type, &a.data);
      break;
    case Op::GetDacl:
      a.rc = st.GetDacl(uid, q.key, &a.dacl);
      break;
    // Op values outside the enum reach this branch, since Decode casts the number without checking
    // it.
    default:
      a.rc = ERROR_INVALID_PARAMETER;
  }
  return a;
}

}  // namespace quv::reg

#endif
