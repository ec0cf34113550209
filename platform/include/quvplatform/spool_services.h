// Administration of the spool's printer drivers and of the "Print Spooler" service state.
//
// Like spool_admin.h: used by quvctl, the CMD.exe stand-in and tests; works on the machine root
// of the moment; throws quv::spool::Error with a platform last-error code on failure; every change
// is one transaction of the spool's database.
#ifndef QUVPLATFORM_SPOOL_SERVICES_H
#define QUVPLATFORM_SPOOL_SERVICES_H

#include <string>
#include <vector>

#include "spool_admin.h"
#include "types.h"

namespace quv::spool {

// The environment of the programs built here; a driver added without one belongs to it.
inline constexpr const char* kNativeEnvironment = "Windows x64";

struct DriverInfo {
  std::string name;
  std::string environment = kNativeEnvironment;
};

// ERROR_PRINTER_DRIVER_ALREADY_INSTALLED (1795) when the name (letter case aside) is installed
// for the environment already.
QUV_API void AddDriver(const DriverInfo& driver);
// ERROR_UNKNOWN_PRINTER_DRIVER when absent, ERROR_PRINTER_DRIVER_IN_USE while a printer uses it.
QUV_API void RemoveDriver(const std::string& name, const std::string& environment = kNativeEnvironment);
QUV_API std::vector<DriverInfo> ListDrivers();  // in the order they were added

// The spooler service. A machine root starts with it running and its start type automatic.
// A disabled service cannot be started (ERROR_SERVICE_DISABLED) until it is enabled again.
// Switching the service takes an administrator (real uid 0, or the owner of the machine root's
// spool); anyone else gets ERROR_ACCESS_DENIED.
enum class ServiceChange { Done, AlreadyInState };
QUV_API bool SpoolerRunning();
QUV_API bool SpoolerDisabled();
QUV_API ServiceChange StopSpooler();
QUV_API ServiceChange StartSpooler();  // throws Error(ERROR_SERVICE_DISABLED) when disabled
QUV_API void SetSpoolerDisabled(bool disabled);

// The names `net` accepts for the service: its display name "Print Spooler" and its key name
// "Spooler", without regard to letter case.
QUV_API bool IsSpoolerServiceName(const std::string& name);

}  // namespace quv::spool

#define ERROR_PRINTER_DRIVER_ALREADY_INSTALLED 1795u
#define ERROR_SERVICE_DISABLED 1058u

#endif
