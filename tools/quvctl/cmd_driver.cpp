// quvctl commands for printer drivers.
#include <iostream>

#include "quvctl.h"
#include "quvplatform/spool_services.h"

namespace {

using namespace quvctl;
namespace spool = quv::spool;

// The environment defaults to the native one; options are read before the positional name.
int DriverAdd(Args& a) {
  spool::DriverInfo d;
  d.environment = a.Option("--environment").value_or(spool::kNativeEnvironment);
  d.name = a.Positional("driver name");
  a.Done();
  spool::AddDriver(d);
  return 0;
}
QUVCTL_COMMAND("driver add", "[--environment ENV] NAME", DriverAdd);

int DriverRemove(Args& a) {
  auto env = a.Option("--environment").value_or(spool::kNativeEnvironment);
  auto name = a.Positional("driver name");
  a.Done();
  // RemoveDriver takes the name first and then the environment.
  spool::RemoveDriver(name, env);
  return 0;
}
QUVCTL_COMMAND("driver remove", "[--environment ENV] NAME", DriverRemove);

int DriverList(Args& a) {
  a.Done();
  // One line per driver: name, a tab, then environment.
  for (const auto& d : spool::ListDrivers()) std::cout << d.name << '\t' << d.environment << '\n';
  return 0;
}
QUVCTL_COMMAND("driver list", "", DriverList);

}  // namespace
