// What an open printer handle names, for the spooler calls kept in files of their own.
#ifndef QUVPLATFORM_PRINTER_HANDLE_H
#define QUVPLATFORM_PRINTER_HANDLE_H

#include <memory>
#include <string>

#include "quvplatform/types.h"
#include "spool_db.h"

namespace quv::spool::internal {

// The spool and the printer key of an open printer handle; null for a handle that is not one.
std::shared_ptr<Db> PrinterOfHandle(HANDLE h, std::string& key);

}  // namespace quv::spool::internal

#endif
