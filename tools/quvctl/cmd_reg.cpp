// quvctl commands for the registry: lay out keys and values, and look at them.
#include <cctype>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "quvctl.h"
#include "quvplatform/machine.h"
#include "quvplatform/registry.h"
#include "quvplatform/registry_security.h"

namespace {

using namespace quvctl;

// Paths are below HKEY_LOCAL_MACHINE; the root's name may be written in front of them.
std::u16string KeyPath(std::string p) {
  // Longer forms are tried first, so "HKLM\SOFTWARE\QUV" becomes "SOFTWARE\QUV", and a bare "HKLM"
  // becomes empty, meaning the root itself.
  for (const char* prefix : {"HKEY_LOCAL_MACHINE\\", "HKLM\\", "HKEY_LOCAL_MACHINE", "HKLM"})
    if (p.rfind(prefix, 0) == 0) {
      // The break strips at most one prefix.
      p = p.substr(std::string(prefix).size());
      break;
    }
  return quv::FromUtf8(p);
}

// Codes without their own text are shown by number.
std::string Describe(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "no such key or value";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_BAD_PATHNAME: return "bad key path";
    default: return "error " + std::to_string(rc);
  }
}

void Check(LONG rc, const std::string& what) {
  if (rc != ERROR_SUCCESS) throw Failure(what + ": " + Describe(rc));
}

// Closes the handle when it leaves scope, including when Check throws.
struct OpenKey {
  HKEY h = nullptr;
  ~OpenKey() {
    if (h) RegCloseKey(h);
  }
};

std::string FormatValue(DWORD type, const std::string& data) {
  std::ostringstream o;
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t v = 0;
    // Assembled little-endian: the bytes 78 56 34 12 give 0x12345678 (305419896).
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
    o << "REG_DWORD\t0x" << std::hex << std::setw(8) << std::setfill('0') << v << std::dec << " (" << v << ')';
  } else if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
    // The bytes are read as UTF-16 code units and trailing nulls are dropped; an odd byte count
    // falls through to the hex dump.
    std::u16string w(data.size() / 2, u'\0');
    std::memcpy(w.data(), data.data(), data.size());
    while (!w.empty() && w.back() == 0) w.pop_back();
    o << (type == REG_SZ ? "REG_SZ\t" : "REG_EXPAND_SZ\t") << quv::ToUtf8(w);
  } else {
    o << (type == REG_BINARY ? std::string("REG_BINARY") : "type " + std::to_string(type)) << '\t';
    // Each byte is two hex digits separated by spaces, such as "01 ff".
    for (size_t i = 0; i < data.size(); ++i)
      o << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<int>(static_cast<unsigned char>(data[i]));
  }
  return o.str();
}

// A non-empty only prints just the value of that name, compared without case; an empty one prints
// every value.
void PrintValues(HKEY k, const std::string& indent, const std::string& only = {}) {
  for (DWORD i = 0;; ++i) {
    WCHAR name[16384];
    DWORD cch = 16384, type = 0, cb = 0;
    // The first call passes no data buffer and only learns the size in cb; the second call reads
    // into a buffer of that size.
    LONG rc = RegEnumValueW(k, i, name, &cch, nullptr, &type, nullptr, &cb);
    if (rc == ERROR_NO_MORE_ITEMS) return;
    Check(rc, "reading values");
    std::string data(cb, '\0');
    // cch is reset because the first call replaced it with the name's length.
    cch = 16384;
    Check(RegEnumValueW(k, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb), "reading values");
    // Trimmed to the size the second call reports.
    data.resize(cb);
    std::string n = quv::ToUtf8(std::u16string(name, cch));
    if (!only.empty() && quv::FoldCase(quv::FromUtf8(n)) != quv::FoldCase(quv::FromUtf8(only))) continue;
    // The empty name is the key's default value.
    std::cout << indent << (n.empty() ? "(default)" : n) << '\t' << FormatValue(type, data) << '\n';
  }
}

// Recursive: a key's values come first, then each subkey as "name\", with its contents two spaces
// further in.
void PrintTree(HKEY k, const std::string& indent) {
  PrintValues(k, indent);
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    DWORD cch = 512;
    LONG rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return;
    Check(rc, "listing keys");
    std::u16string child(name, cch);
    std::cout << indent << quv::ToUtf8(child) << "\\\n";
    OpenKey sub;
    // A subkey that cannot be opened is still listed, but it is not descended into, and no error
    // is raised.
    if (RegOpenKeyExW(k, child.c_str(), 0, KEY_READ, &sub.h) == ERROR_SUCCESS) PrintTree(sub.h, indent + "  ");
  }
}

int RegCreate(Args& a) {
  bool usersWrite = a.Flag("--users-write");
  auto path = KeyPath(a.Positional("key path"));
  a.Done();
  quv::UsersWriteKeySecurity dacl;
  OpenKey k;
  // With --users-write, the key gets UsersWriteKeySecurity's descriptor; otherwise the null
  // descriptor gives default security. An existing key is opened as it is.
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                        usersWrite ? dacl.get() : nullptr, &k.h, nullptr),
        "creating the key");
  return 0;
}
QUVCTL_COMMAND("reg create", "[--users-write] KEY", RegCreate);

int RegSet(Args& a) {
  auto dword = a.Option("--dword");
  auto sz = a.Option("--sz");
  auto binary = a.Option("--binary");
  auto path = KeyPath(a.Positional("key path"));
  auto name = quv::FromUtf8(a.Positional("value name"));
  a.Done();
  // Exactly one of the three options, never none and never two.
  if ((dword ? 1 : 0) + (sz ? 1 : 0) + (binary ? 1 : 0) != 1) throw Usage("give exactly one of --dword, --sz, --binary");
  DWORD type;
  std::string data;
  if (dword) {
    unsigned long v = ParseNumber(*dword, "--dword");
    if (v > 0xFFFFFFFFul) throw Usage("--dword takes a 32-bit number");
    type = REG_DWORD;
    // Written least significant byte first, matching FormatValue.
    for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
  } else if (sz) {
    type = REG_SZ;
    std::u16string w = quv::FromUtf8(*sz);
    // Includes the terminating null: "ab" becomes 6 bytes.
    data.assign(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * 2);
  } else {
    type = REG_BINARY;
    std::string hex;
    // Whitespace is dropped, so "01 ff" and "01ff" give the same bytes.
    for (char c : *binary)
      if (!std::isspace(static_cast<unsigned char>(c))) hex += c;
    // An odd digit count is refused before the pairs are read, so hex[i + 1] always exists.
    if (hex.size() % 2) throw Usage("--binary takes whole bytes in hexadecimal");
    for (size_t i = 0; i < hex.size(); i += 2) {
      if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
        throw Usage("--binary takes hexadecimal digits");
      data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
  }
  OpenKey k;
  // Creates the key if it is missing, so set works on a new path.
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &k.h, nullptr),
        "opening the key");
  Check(RegSetValueExW(k.h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size())),
        "setting the value");
  return 0;
}
QUVCTL_COMMAND("reg set", "KEY NAME --dword N|--sz TEXT|--binary HEX", RegSet);

int RegShow(Args& a) {
  auto path = KeyPath(a.Positional("key path"));
  auto name = a.OptionalPositional();
  a.Done();
  OpenKey k;
  Check(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h), "opening the key");
  if (name) {
    DWORD cb = 0;
    // Probing the value first makes a missing name fail with "no such key or value" instead of
    // printing nothing.
    Check(RegQueryValueExW(k.h, quv::FromUtf8(*name).c_str(), nullptr, nullptr, nullptr, &cb), "reading the value");
  }
  PrintValues(k.h, "", name.value_or(""));
  return 0;
}
QUVCTL_COMMAND("reg show", "KEY [NAME]", RegShow);

int RegList(Args& a) {
  // With no key given, the path is empty and the whole tree under HKEY_LOCAL_MACHINE is listed.
  auto path = KeyPath(a.OptionalPositional().value_or(""));
  a.Done();
  OpenKey k;
  Check(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h), "opening the key");
  PrintTree(k.h, "");
  return 0;
}
QUVCTL_COMMAND("reg list", "[KEY]", RegList);

int RegDelete(Args& a) {
  auto path = KeyPath(a.Positional("key path"));
  a.Done();
  // An empty path, for example from "HKLM" alone, is refused so the root itself is never deleted.
  if (path.empty()) throw Usage("give a key below HKEY_LOCAL_MACHINE");
  Check(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()), "deleting the key");
  return 0;
}
QUVCTL_COMMAND("reg delete", "KEY", RegDelete);

}  // namespace
