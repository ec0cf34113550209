// The few class-library services the uninstaller's form is written against, on Qt 6 Widgets and
// the platform layer: exceptions with a message, the application's message boxes and message
// processing, the printer list, file search records, the registry's key deletion, a memo's
// lines, and 8-bit text in the ANSI code page.
//
// Error rule: what fails here raises Exception (or a kind of it) with the message a person sees;
// the form catches it where the program's behaviour says so.
#ifndef QUV_UNINSTALLER_VCL_H
#define QUV_UNINSTALLER_VCL_H

#include <QString>
#include <exception>
#include <string>
#include <vector>

#include "quvplatform/types.h"

class QPlainTextEdit;
class QWidget;

namespace vcl {

// The class library's exception: one message, shown as it stands.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;  // 8-bit text in the ANSI code page
};
// A file that cannot be opened for reading.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// The message a platform error number stands for, as the class library words it.
std::string SysErrorMessage(DWORD code);

// ANSI code page <-> display text. AnsiToDisplay raises when the code page is unusable.
QString AnsiToDisplay(const std::string& ansi);
std::string DisplayToAnsi(const QString& text);

// The case-sensitive search the family test and the INF marker test use: the 1-based byte
// position of `needle` in `text`, 0 when absent. In a multibyte code page only occurrences that
// begin a character count; one that begins on the second byte of a double-byte character is
// passed over and the search goes on after it.
size_t AnsiPos(const std::string& needle, const std::string& text);

namespace Application {
// The title of message boxes: the program file's name without its extension.
QString Title();
// Lets the window repaint and handle queued input, then returns.
void ProcessMessages();
// The standard error box for an exception that reached a handler.
void ShowException(const Exception& e);
}  // namespace Application

// The plain modal message box with one OK button; returns when it is dismissed.
void ShowMessage(const std::string& text);

// The platform's printer list (local printers and connections, names only), read anew by Refresh.
class TPrinters {
 public:
  void Refresh();
  const std::vector<std::string>& Printers() const { return names_; }

 private:
  std::vector<std::string> names_;
};
TPrinters* Printer();

// File search with an attribute filter: entries with the hidden, system or volume-label
// attribute are passed over unless asked for; directories and other files come back.
constexpr int faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faVolumeID = 0x08,
              faDirectory = 0x10, faArchive = 0x20, faAnyFile = 0x3F;
struct TSearchRec {
  int Attr = 0;
  std::string Name;
  int ExcludeAttr = 0;
  HANDLE FindHandle = nullptr;
};
// 0 when an entry was found, else the platform error number.
int FindFirst(const std::string& path, int attr, TSearchRec& sr);
int FindNext(TSearchRec& sr);
void FindClose(TSearchRec& sr);

// Deletes a key of HKEY_LOCAL_MACHINE with every key below it, subkeys before their parent, each
// opened with full access. A leading backslash names the key from the root. Returns whether the
// key itself was deleted.
bool DeleteRegistryKeyTree(const std::string& key);

// A memo's lines as 8-bit text. The widget holds the text; these read and write it.
namespace Lines {
int Count(QPlainTextEdit* memo);
std::string Get(QPlainTextEdit* memo, int i);
void Add(QPlainTextEdit* memo, const std::string& line);
void Clear(QPlainTextEdit* memo);
}  // namespace Lines

// Reads a file as 8-bit text the way a memo loads one: opened for reading while others are
// denied writing (raises EFOpenError when it cannot be opened so), content up to its first zero
// byte, every line break made CR LF.
std::string LoadTextFile(const std::string& path);

}  // namespace vcl

#endif
