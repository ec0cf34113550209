// QuvPrint and QuvPrintW: a command script through two temporary files into the spooler.
#include <QuvPrinterLib.h>
#include <quvplatform/fileio.h>
#include <quvplatform/kernel.h>
#include <quvplatform/winspool.h>

#include <cstdio>
#include <memory>

#include "ansi.h"
#include "byte_stream.h"
#include "document_table.h"
#include "print_target.h"
#include "script_compiler.h"

namespace quv::lib {
namespace {

// The spooler takes the compiled data in writes of this many bytes, plus one shorter rest.
constexpr size_t kWriteChunk = 1023;
constexpr DWORD kTempPathBuffer = 255;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary file made by GetTempFileNameW, deleted when the call is over, whatever happened.
struct TempFile {
  char16_t path[MAX_PATH] = {};
  bool made = false;

  bool Make(const char16_t* dir, const char16_t* prefix) {
    made = GetTempFileNameW(dir, prefix, 0, path) != 0;
    return made;
  }
  ~TempFile() {
    if (made) DeleteFileW(path);
  }
};

// The script's bytes exactly as given; false when the file cannot take them all.
bool WriteScriptData(const char16_t* path, const char* script, int32_t length) {
  File f(_wfopen(path, u"wb"));
  if (!f) return false;
  size_t n = static_cast<size_t>(length);
  bool ok = n == 0 || std::fwrite(script, 1, n, f.get()) == n;
  return std::fclose(f.release()) == 0 && ok;
}

int32_t CompileFile(const char16_t* scriptPath, const char16_t* compiledPath) {
  File out(_wfopen(compiledPath, u"wb"));
  if (!out) return QUV_ERR_CREATE_FILE;
  File in(_wfopen(scriptPath, u"rb"));
  if (!in) return QUV_ERR_OPEN_FILE;
  ByteReader reader(in.get());
  ByteWriter writer(out.get());
  int32_t r = CompileScript(reader, writer);
  if (r < 0) return r;
  return std::fclose(out.release()) == 0 ? QUV_OK : QUV_ERR_CREATE_FILE;
}


int32_t Spool(const char16_t* name, char16_t* compiledPath, int32_t* jobId) {
  if (!File(_wfopen(compiledPath, u"rb"))) return QUV_ERR_OPEN_FILE;
  PrintTarget target;
  if (int32_t r = target.Choose(name, compiledPath); r != QUV_OK) return r;
  File in(_wfopen(compiledPath, u"rb"));
  if (!in) return QUV_ERR_OPEN_FILE;
  unsigned char chunk[kWriteChunk];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
    if (n > 0 && !target.Write(chunk, static_cast<DWORD>(n))) return QUV_ERR_WRITE;
    if (n < sizeof chunk) break;
  }
  // The bytes after a read error would be lost without a word: fail rather than print half.
  if (std::ferror(in.get())) return QUV_ERR_OPEN_FILE;
  target.Complete();
  if (jobId) *jobId = target.JobId();
  return QUV_OK;
}

}  // namespace

int32_t PrintScript(const char16_t* name, const char* script, int32_t length, int32_t* jobId) {
  // Nothing can be read from a negative length or a missing script: the script data is lacking.
  if (length < 0 || (length > 0 && !script)) return QUV_ERR_OPEN_FILE;

  // A temporary directory that cannot take the two files leaves nowhere to put the compiled
  // data, whichever of the steps fails.
  char16_t dir[kTempPathBuffer] = {};
  DWORD dirLength = GetTempPathW(kTempPathBuffer, dir);
  if (dirLength == 0 || dirLength >= kTempPathBuffer) return QUV_ERR_CREATE_FILE;
  TempFile scriptData, compiledData;
  if (!scriptData.Make(dir, u"DAT") || !WriteScriptData(scriptData.path, script, length))
    return QUV_ERR_CREATE_FILE;
  if (!compiledData.Make(dir, u"SCT")) return QUV_ERR_CREATE_FILE;

  // The whole script is compiled before the printer is contacted: a faulty one never reaches it.
  if (int32_t r = CompileFile(scriptData.path, compiledData.path); r < 0) return r;
  return Spool(name, compiledData.path, jobId);
}

}  // namespace quv::lib

using namespace quv::lib;

extern "C" {

int32_t QuvPrintW(const char16_t* printerName, const char* script, int32_t length, int32_t* jobId) {
  EnsureThreadTable();
  return PrintScript(printerName, script, length, jobId);
}

int32_t QuvPrint(const char* printerName, const char* script, int32_t length, int32_t* jobId) {
  return WithWideName(printerName, [&](const char16_t* w) { return QuvPrintW(w, script, length, jobId); });
}

}  // extern "C"
