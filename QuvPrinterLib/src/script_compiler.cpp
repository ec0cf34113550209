// The command-script compiler.
#include "script_compiler.h"

#include <QuvPrinterLib.h>
#include <quvplatform/fileio.h>

#include <array>
#include <string>

namespace quv::lib {
namespace {

// What a byte means outside quoted text: a digit's value (0..15), or one of these.
enum : uint8_t { kQuote = 16, kInclude = 17, kSkipped = 18 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (auto& c : t) c = kSkipped;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<uint8_t>(10 + i);
    t['a' + i] = static_cast<uint8_t>(10 + i);
  }
  t['"'] = kQuote;
  t['<'] = kInclude;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Entered right after a "<": reads the name up to ">" from the script and copies that file.
int32_t Include(ByteReader& in, ByteWriter& out) {
  std::string name;
  for (int c; (c = in.Get()) != '>';) {
    if (c < 0) return in.Failed() ? QUV_ERR_OPEN_FILE : QUV_ERR_INCLUDE_UNCLOSED;
    name += static_cast<char>(c);
  }
  // A name with a NUL in it names no file; cut short at the NUL it would name a different one.
  if (name.find('\0') != std::string::npos) return QUV_ERR_OPEN_FILE;
  std::unique_ptr<FILE, FileCloser> f(fopen_ansi(name.c_str(), "rb"));
  if (!f) return QUV_ERR_OPEN_FILE;
  unsigned char buf[16 * 1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.Write(buf, n);
  if (std::ferror(f.get())) return QUV_ERR_OPEN_FILE;
  return QUV_OK;
}

}  // namespace

int32_t CompileScript(ByteReader& in, ByteWriter& out) {
  bool inText = false;
  bool afterQuote = false;  // the byte before was a double quote
  int pending = -1;         // a digit's value waiting for its partner
  for (int c; (c = in.Get()) >= 0;) {
    const uint8_t k = kClass[static_cast<unsigned>(c)];
    if (inText) {
      if (k == kQuote) {
        inText = false;
        afterQuote = true;
      } else {
        out.Put(c);
        afterQuote = false;
      }
    } else if (k < 16) {
      afterQuote = false;
      if (pending >= 0) {
        out.Put(pending * 16 + k);
        pending = -1;
      } else {
        pending = k;
      }
    } else if (k == kQuote) {
      if (pending >= 0) out.Put(pending);
      pending = -1;
      inText = true;
      // A quote that opens text right after one that closed text stands for itself.
      if (afterQuote) out.Put('"');
      afterQuote = true;
    } else {
      afterQuote = false;
      if (k == kInclude) {
        if (pending >= 0) out.Put(pending);
        pending = -1;
        if (int32_t r = Include(in, out); r < 0) return r;
      }
      // Any other byte outside quoted text is skipped and leaves a pending digit pending.
    }
  }
  if (in.Failed()) return QUV_ERR_OPEN_FILE;
  if (pending >= 0) out.Put(pending);
  return out.Finish() ? QUV_OK : QUV_ERR_CREATE_FILE;
}

}  // namespace quv::lib
