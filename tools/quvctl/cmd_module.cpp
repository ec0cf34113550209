// quvctl commands for module files: what a plug-in says about itself, read without running it.
#include <iostream>

#include "quvctl.h"
#include "quvplatform/version_resource.h"

namespace {

using namespace quvctl;

int ModuleVersion(Args& a) {
  auto file = a.Positional("module file");
  a.Done();
  auto entries = quv::ReadVersionResource(file);
  if (!entries) throw Failure(file + ": no version resource (not a module of ours, or not readable)");
  for (const auto& [name, value] : *entries) std::cout << name << '\t' << value << '\n';
  return 0;
}
QUVCTL_COMMAND("module version", "FILE", ModuleVersion);

}  // namespace
