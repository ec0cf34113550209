// What the setup calls need to know about an open printer handle and the spooler service,
// shared between the document calls (winspool.cpp) and the setup calls (printer_setup.cpp).
#ifndef QUVPLATFORM_PRINTER_HANDLES_H
#define QUVPLATFORM_PRINTER_HANDLES_H

#include <memory>
#include <optional>
#include <string>

#include "quvplatform/types.h"
#include "spool_db.h"

namespace quv::spool::internal {

struct HandlePrinter {
  std::shared_ptr<Db> db;
  std::string name;  // as the spool stores it
  std::string key;
  DWORD access = 0;
};

// The printer an open handle refers to; nullopt for a handle that is not an open printer.
std::optional<HandlePrinter> HandleDetails(HANDLE h);

// The rights a handle gets for a desired access: what was asked, and printing always (a desired
// access of 0 opens a printer for printing, as on the platform).
DWORD GrantedAccess(DWORD desired);

// Whether the caller may administer the spool (delete printers and drivers, stop and start the
// service): real uid 0, or the owner of the machine root's spool (a root of one's own).
bool SpoolAdministrator();
// Rights of a printer handle that only an administrator is granted.
inline constexpr DWORD kAdministrativeRights = 0x00010000u /* DELETE */ | 0x00000004u /* ADMINISTER */ |
                                               0x00040000u /* WRITE_DAC */ | 0x00080000u /* WRITE_OWNER */;

// The "Print Spooler" service state as the database holds it (running when never switched).
bool SpoolerRunningIn(Db& db);

}  // namespace quv::spool::internal

#endif
