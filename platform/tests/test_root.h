// A fresh machine root for one test: QUV_ROOT points at a new temporary directory for the test's
// lifetime, and the test hooks start clean.
#ifndef QUVPLATFORM_TEST_ROOT_H
#define QUVPLATFORM_TEST_ROOT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quvplatform/status_admin.h"
#include "quvplatform/testing.h"

namespace quv::test {

class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quv-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    setenv("QUV_ROOT", path_.c_str(), 1);
    quv::testing::Reset();
  }
  ~TempRoot() {
    quv::testing::Reset();
    quv::spool::RemoveAllStatusBlocks();  // shared memory outlives the directory
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quv::test

#endif
