// CMD.exe stand-in. The system starts the command interpreter only to stop and start the print
// spooler ("CMD.exe /C net stop|start "Print Spooler""); those two commands switch the embedded
// spooler's service state here, with the exit codes and texts `net` gives. Nothing else is run:
// there is no shell behind this program, so a command line can never do more than these two.
#include <iostream>
#include <string>
#include <vector>

#include "quvplatform/machine.h"
#include "quvplatform/spool_services.h"

namespace {

namespace spool = quv::spool;

std::string Fold(const std::string& s) { return quv::ToUtf8(quv::FoldCase(quv::FromUtf8(s))); }

int Refuse(const std::string& why) {
  std::cerr << "CMD.exe: " << why
            << " (only \"/C net stop\" and \"/C net start\" of the \"Print Spooler\" service are "
               "carried out)\n";
  return 1;
}

int Net(const std::string& verb, const std::string& service) {
  if (!spool::IsSpoolerServiceName(service)) {
    std::cout << "The service name is invalid.\n\nMore help is available by typing NET HELPMSG 2185.\n";
    return 2;
  }
  try {
    if (verb == "stop") {
      if (spool::StopSpooler() == spool::ServiceChange::AlreadyInState) {
        std::cout << "The Print Spooler service is not started.\n\n"
                     "More help is available by typing NET HELPMSG 3521.\n";
        return 2;
      }
      std::cout << "The Print Spooler service is stopping.\n"
                   "The Print Spooler service was stopped successfully.\n\n";
      return 0;
    }
    if (spool::StartSpooler() == spool::ServiceChange::AlreadyInState) {
      std::cout << "The requested service has already been started.\n\n"
                   "More help is available by typing NET HELPMSG 2182.\n";
      return 2;
    }
    std::cout << "The Print Spooler service is starting.\n"
                 "The Print Spooler service was started successfully.\n\n";
    return 0;
  } catch (const spool::Error& e) {
    std::cout << "System error " << e.code() << " has occurred.\n\n" << e.what() << "\n";
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || Fold(args[0]) != "/c") return Refuse("no /C command given");
  if (args.size() < 2) return Refuse("empty command");
  std::string program = Fold(args[1]);
  if (program != "net" && program != "net.exe") return Refuse("'" + args[1] + "' is not carried out");
  if (args.size() != 4) return Refuse("net takes a verb and one service name here");
  std::string verb = Fold(args[2]);
  if (verb != "stop" && verb != "start") return Refuse("'net " + args[2] + "' is not carried out");
  return Net(verb, args[3]);
}
