// quvctl job render: what a kept job would put on paper, as a PNG.
#include <iostream>

#include "quvctl.h"
#include "quvplatform/preview.h"
#include "quvplatform/spool_admin.h"

namespace {

using namespace quvctl;
namespace spool = quv::spool;

int JobRender(Args& a) {
  auto id = ParseNumber(a.Positional("job id"), "job id");
  auto file = a.Positional("PNG file");
  a.Done();
  auto job = spool::FindJob(static_cast<DWORD>(id));
  if (!job) throw Failure("no job " + std::to_string(id));
  if (job->state == spool::JobState::Cancelled)
    throw Failure("job " + std::to_string(id) + " was cancelled; its data is gone");
  std::string data = spool::JobData(static_cast<DWORD>(id));
  auto r = quv::preview::Render(data);
  quv::preview::WritePng(r.paper, file);
  std::cout << file << ": " << r.paper.width << " x " << r.paper.height << " dots\n";
  // Listed on standard error and still a success: the picture shows what the printer would do
  // with the rest.
  for (const auto& u : r.unknown) std::cerr << "not understood: " << quv::preview::Describe(u, data) << '\n';
  return 0;
}
QUVCTL_COMMAND("job render", "ID FILE.png   (ESC 'b' raster, ESC '*' '#' bit images, ESC 'J' n, text; "
                             "anything else is listed on standard error)",
               JobRender);

}  // namespace
