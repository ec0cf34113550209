// The class-library services of the uninstaller on Qt 6 Widgets and the platform layer.
#include "vcl.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include "quvplatform/files.h"
#include "quvplatform/kernel.h"
#include "quvplatform/nls.h"
#include "quvplatform/printer_setup.h"
#include "quvplatform/process.h"
#include "quvplatform/registry.h"
#include "quvplatform/testing.h"

namespace vcl {

// Only the codes listed get fixed wording; any other code falls to the default, so code 87 gives
// "System Error.  Code: 87." with two spaces after the full stop.
std::string SysErrorMessage(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default: return "System Error.  Code: " + std::to_string(code) + ".";
  }
}

// The text is converted in two passes. The first call, with no buffer, returns the number of
// UTF-16 units; the second fills a string of exactly that size. Empty input returns early because
// a zero length would make the first call return 0, which the next line treats as failure.
QString AnsiToDisplay(const std::string& ansi) {
  if (ansi.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) throw Exception(SysErrorMessage(GetLastError()));
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return QString::fromStdU16String(wide);
}

// This is the reverse of AnsiToDisplay and uses the same two passes: the first call asks for the
// byte count, the second fills a buffer of that size. Empty text returns early for the same reason
// as above.
std::string DisplayToAnsi(const QString& text) {
  if (text.isEmpty()) return {};
  std::u16string wide = text.toStdU16String();
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw Exception(SysErrorMessage(GetLastError()));
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The result is 1-based. Needle "QUV" in text "xQUV" matches at index 1, so the result is 2.
size_t AnsiPos(const std::string& needle, const std::string& text) {
  // An empty needle gives 0, as if absent, and so does a needle longer than the text.
  if (needle.empty() || needle.size() > text.size()) return 0;
  size_t i = 0;
  while (i + needle.size() <= text.size()) {
    // When text[i] is a lead byte, i moves from 0 to 2, so a match that would begin at index 1 is
    // never tried.
    if (text.compare(i, needle.size(), needle) == 0) return i + 1;
    // Step over a whole character, so the next try begins where a character begins.
    i += (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  return 0;
}

namespace {
// For boxes: a message is shown even when the code page cannot convert it.
QString AnsiToDisplaySafe(const std::string& text) {
  try {
    return AnsiToDisplay(text);
  } catch (const Exception&) {
    // fromLatin1 maps each byte to one character and cannot fail, so the box still shows. The text
    // stops at the first zero byte, and its letters may differ from the code page's.
    return QString::fromLatin1(text.c_str());
  }
}
}  // namespace

namespace Application {

QString Title() { return QCoreApplication::applicationName(); }

// Handles only the events already pending and returns without waiting for new ones.
void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// exec blocks until the box is dismissed. The box's parent is whichever window is active at that
// moment.
void ShowException(const Exception& e) {
  QMessageBox box(QMessageBox::Critical, Title(), AnsiToDisplaySafe(e.Message()), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace Application

void ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, Application::Title(), AnsiToDisplaySafe(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

// Uses the two-call pattern. The first EnumPrintersA call, with no buffer, reports the size
// needed; if it succeeds or needs 0 bytes, there is nothing to list and names_ stays empty.
void TPrinters::Refresh() {
  names_.clear();
  // Like the class library's printer list, a spooler that cannot be asked yields no printers.
  DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, need = 0, count = 0;
  if (EnumPrintersA(flags, nullptr, 4, nullptr, 0, &need, &count) || need == 0) return;
  std::vector<BYTE> buf(need);
  if (!EnumPrintersA(flags, nullptr, 4, buf.data(), need, &need, &count)) return;
  // Level-4 records sit at the start of the buffer, and the strings they point to lie later in the
  // same buffer, so buf must outlive the loop. Names are kept in the spooler's order; a null name
  // becomes an empty string.
  auto* rec = reinterpret_cast<const PRINTER_INFO_4A*>(buf.data());
  for (DWORD i = 0; i < count; ++i) names_.emplace_back(rec[i].pPrinterName ? rec[i].pPrinterName : "");
}

// A function-local static is created on the first call and shared by every caller; its list
// changes only when Refresh is called.
TPrinters* Printer() {
  static TPrinters printers;
  return &printers;
}

namespace {

// Skips entries the filter leaves out; 0 when sr holds an entry.
int FindMatching(TSearchRec& sr, WIN32_FIND_DATAA& fd, bool first) {
  for (;;) {
    if (!first) {
      // At the end of the listing this returns the platform's error number, which is nonzero, so
      // callers stop.
      if (!FindNextFileA(sr.FindHandle, &fd)) return static_cast<int>(GetLastError());
    }
    first = false;
    // An entry is kept when it has none of the excluded bits. With ExcludeAttr 0x1E, an entry with
    // attributes 0x22 gives 0x02 and is skipped, while 0x20 gives 0 and is kept.
    if ((static_cast<int>(fd.dwFileAttributes) & sr.ExcludeAttr) == 0) {
      sr.Attr = static_cast<int>(fd.dwFileAttributes);
      sr.Name = fd.cFileName;
      return 0;
    }
  }
}

}  // namespace

int FindFirst(const std::string& path, int attr, TSearchRec& sr) {
  // The directory bit is part of the mask too, so directories come back only when attr asks for
  // faDirectory. For attr faArchive (0x20): ~0x20 & 0x1E = 0x1E, so hidden, system, volume and
  // directory entries are all excluded.
  sr.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  WIN32_FIND_DATAA fd{};
  sr.FindHandle = FindFirstFileA(path.c_str(), &fd);
  if (sr.FindHandle == INVALID_HANDLE_VALUE) {
    // The handle is set to null so that a later FindClose does nothing.
    sr.FindHandle = nullptr;
    return static_cast<int>(GetLastError());
  }
  int r = FindMatching(sr, fd, true);
  // When no entry passes the filter, the handle is closed here, so a nonzero result from FindFirst
  // needs no FindClose.
  if (r != 0) FindClose(sr);
  return r;
}

int FindNext(TSearchRec& sr) {
  WIN32_FIND_DATAA fd{};
  // Unlike FindFirst, this leaves the handle open at the end of the listing; the caller must call
  // FindClose.
  return FindMatching(sr, fd, false);
}

void FindClose(TSearchRec& sr) {
  if (sr.FindHandle) ::FindClose(sr.FindHandle);
  // Clearing the handle makes a second FindClose call harmless.
  sr.FindHandle = nullptr;
}

namespace {

// The key is deleted depth first. Every subkey name is collected while the key is open, the key is
// closed, each subkey is deleted recursively, and then the key itself is deleted. Collecting the
// names first keeps the enumeration indexes stable. A key that cannot be opened is still passed to
// RegDeleteKeyA, and that call decides the result.
bool DeleteTree(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    std::vector<std::string> subkeys;
    std::vector<char> name(256);
    for (DWORD i = 0;;) {
      DWORD len = static_cast<DWORD>(name.size());
      LONG r = RegEnumKeyExA(k, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
      // The buffer grows from 256 to 1024, 4096, 16384 and 65536 bytes. After that a longer name
      // is not read, and enumeration stops at that index.
      if (r == ERROR_MORE_DATA && name.size() < 65536) {  // a long printer name
        name.resize(name.size() * 4);
        continue;
      }
      if (r != ERROR_SUCCESS) break;
      subkeys.emplace_back(name.data(), len);
      ++i;
    }
    RegCloseKey(k);
    for (const auto& s : subkeys) DeleteTree(key + "\\" + s);
  }
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS;
}

}  // namespace

// Slashes are trimmed at both ends, so "\\SOFTWARE\\X\\" becomes "SOFTWARE\\X". A string made only
// of backslashes becomes empty, and the registry is not touched.
bool DeleteRegistryKeyTree(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (k.empty()) return false;  // never the root itself
  return DeleteTree(k);
}

namespace Lines {

int Count(QPlainTextEdit* memo) {
  auto* doc = memo->document();
  // An empty document still has one block, so it counts as 0 lines; "a\nb" counts as 2.
  if (doc->isEmpty()) return 0;
  return doc->blockCount();
}

std::string Get(QPlainTextEdit* memo, int i) {
  // An index out of range finds an invalid block whose text is empty, so it reads as "".
  return DisplayToAnsi(memo->document()->findBlockByNumber(i).text());
}

void Add(QPlainTextEdit* memo, const std::string& line) {
  // This test hook lets a test make the Nth Add raise Exception with the chosen error's message
  // before the memo changes.
  if (auto e = quv::testing::ShouldFail("TMemo.Lines.Add")) throw Exception(SysErrorMessage(*e));
  QString text = AnsiToDisplay(line);
  // setPlainText fills the single empty block. appendPlainText would add a new block after it and
  // leave a blank first line.
  if (memo->document()->isEmpty())
    memo->setPlainText(text);
  else
    memo->appendPlainText(text);
}

void Clear(QPlainTextEdit* memo) { memo->clear(); }

}  // namespace Lines

std::string LoadTextFile(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(GetLastError()));
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(f, buf, sizeof buf, &got, nullptr)) && got > 0) bytes.append(buf, got);
  DWORD err = GetLastError();
  CloseHandle(f);
  if (!ok) throw EFOpenError("Cannot read file \"" + path + "\". " + SysErrorMessage(err));
  // 8-bit text ends at its first zero byte.
  if (auto z = bytes.find('\0'); z != std::string::npos) bytes.resize(z);
  // Lines split at CR LF, CR or LF; the text read back joins them with CR LF, after the last too.
  std::string text;
  // The extra space is only a guess for added CRs; the string grows past it as needed.
  text.reserve(bytes.size() + bytes.size() / 16 + 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += c;
    }
  }
  // "a\r\r\nb" becomes "a\r\n\r\nb\r\n": the lone CR, then CR LF, then the final CR LF added here
  // because the bytes did not end in a break.
  if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') text += "\r\n";
  return text;
}

}  // namespace vcl
