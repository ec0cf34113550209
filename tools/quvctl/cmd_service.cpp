// quvctl commands for the "Print Spooler" service state.
#include <iostream>

#include "quvctl.h"
#include "quvplatform/spool_services.h"

namespace {

using namespace quvctl;
namespace spool = quv::spool;

int Status(Args& a) {
  a.Done();
  // Two tab-separated words: running or stopped, then disabled or automatic.
  std::cout << (spool::SpoolerRunning() ? "running" : "stopped")
            << (spool::SpoolerDisabled() ? "\tdisabled" : "\tautomatic") << '\n';
  return 0;
}
QUVCTL_COMMAND("service status", "", Status);

int Stop(Args& a) {
  a.Done();
  // A spooler already stopped is only a note on standard error; the exit status stays 0.
  if (spool::StopSpooler() == spool::ServiceChange::AlreadyInState) std::cerr << "the spooler is stopped already\n";
  return 0;
}
QUVCTL_COMMAND("service stop", "", Stop);

int Start(Args& a) {
  a.Done();
  // Same as stop: a spooler already running is only a note, not a failure.
  if (spool::StartSpooler() == spool::ServiceChange::AlreadyInState) std::cerr << "the spooler is running already\n";
  return 0;
}
QUVCTL_COMMAND("service start", "", Start);

int Disable(Args& a) {
  a.Done();
  spool::SetSpoolerDisabled(true);
  return 0;
}
QUVCTL_COMMAND("service disable", "", Disable);

int Enable(Args& a) {
  a.Done();
  spool::SetSpoolerDisabled(false);
  return 0;
}
QUVCTL_COMMAND("service enable", "", Enable);

}  // namespace
