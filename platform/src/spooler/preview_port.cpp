// Linux implementation of the preview port.
#include "preview_port.h"

#include <fstream>
#include <iterator>

#include "quvplatform/preview.h"
#include "quvplatform/spool_admin.h"

namespace quv::spool::internal {

namespace {
constexpr std::string_view kPrefix = "preview:";
}

// rfind from position 0 tests only for the prefix.
bool IsPreviewPort(const std::string& port) { return port.rfind(kPrefix, 0) == 0; }

void CheckPreviewPort(const std::string& port) {
  // "preview:" gives an empty folder and "preview:out" a relative one; both throw.
  std::string dir = port.substr(kPrefix.size());
  if (dir.empty()) throw Error(ERROR_INVALID_PARAMETER, "port 'preview:' needs a folder");
  if (dir[0] != '/') throw Error(ERROR_INVALID_PARAMETER, "port folder must be absolute: " + port);
}

bool WriteToPreview(const std::string& port, const std::filesystem::path& jobFile, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir = port.substr(kPrefix.size());
  // Job file "jobs/42.spl" gives the id "42", so the outputs are 42.png and 42.txt.
  const std::string id = jobFile.stem().string();  // jobs/<id>.spl
  std::ifstream in(jobFile, std::ios::binary);
  if (!in) {
    error = jobFile.string() + ": cannot be read";
    return false;
  }
  // Reads the whole job into memory, since both the renderer and Describe take the bytes.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = dir.string() + ": " + ec.message();
    return false;
  }
  try {
    auto r = preview::Render(data);
    preview::WritePng(r.paper, dir / (id + ".png"));
    fs::path list = dir / (id + ".txt");
    // With nothing unknown, a list left earlier under the same id is removed so that it is not
    // read as this job's.
    if (r.unknown.empty()) {
      fs::remove(list, ec);  // left by an earlier machine root that used the same ids
    } else {
      // Written to a .tmp file first and renamed over the list, so a reader sees either the old
      // list or the whole new one.
      fs::path tmp = list;
      tmp += ".tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& u : r.unknown) out << preview::Describe(u, data) << '\n';
        if (!out.flush()) {
          error = tmp.string() + ": cannot be written";
          return false;
        }
      }
      fs::rename(tmp, list, ec);
      if (ec) {
        error = list.string() + ": " + ec.message();
        return false;
      }
    }
  } catch (const std::exception& e) {  // delivery runs inside EndDocPrinter: nothing may escape
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace quv::spool::internal
