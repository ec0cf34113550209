// The ANSI forms of the exports: convert the printer name from the ANSI code page and call the
// wide form with everything else unchanged.
#ifndef QUVPRINTERLIB_ANSI_H
#define QUVPRINTERLIB_ANSI_H

#include <QuvPrinterLib.h>
#include <quvplatform/kernel.h>

#include <cstring>
#include <memory>
#include <new>

namespace quv::lib {

// Calls wide(convertedName). Returns QUV_ERR_NO_MEMORY when memory for the conversion is lacking.
// A null name stays null. A name the conversion refuses is passed on as the empty name, which
// names no printer.
template <class Wide>
int32_t WithWideName(const char* name, Wide&& wide) {
  if (!name) return wide(static_cast<const char16_t*>(nullptr));
  size_t bytes = std::strlen(name) + 1;
  // One wide character per byte plus the terminator is always enough for a conversion.
  std::unique_ptr<char16_t[]> buf(new (std::nothrow) char16_t[bytes + 1]);
  if (!buf) return QUV_ERR_NO_MEMORY;
  buf[0] = 0;
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, buf.get(), static_cast<int>(bytes + 1));
  if (n == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) return QUV_ERR_NO_MEMORY;
  if (n == 0) buf[0] = 0;
  return wide(static_cast<const char16_t*>(buf.get()));
}

}  // namespace quv::lib

#endif
