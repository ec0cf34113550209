// A machine root with printers for library tests, and helpers to read what the spool saw.
#ifndef QUVLIB_TEST_FIXTURE_H
#define QUVLIB_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quvplatform/spool_admin.h"
#include "quvplatform/status_admin.h"
#include "quvplatform/testing.h"

namespace quv::libtest {

class LibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quvlib-test-XXXXXX").string();
    // mkdtemp creates a unique directory and writes its name over the XXXXXX in place, so each
    // test gets a root of its own.
    root_ = mkdtemp(tmpl.data());
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
    // Three printers, each writing to its own file port under the root; Port names that file and
    // PortBytes reads it back.
    for (const char* name : {"Zen", "Other", "Third"})
      quv::spool::AddPrinter({name, "QUV Zentavoro", "file:" + Port(name).string(), 0});
  }
  void TearDown() override {
    quv::testing::Reset();
    quv::spool::RemoveAllStatusBlocks();  // shared memory outlives the directory
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path Port(const std::string& printer) const { return root_ / (printer + ".port"); }
  // Returns the whole port file as raw bytes; a missing file gives an empty string.
  std::string PortBytes(const std::string& printer) const {
    std::ifstream in(Port(printer), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Keeps only the function names, in recorded order, so a test can compare the sequence of
  // spooler calls.
  static std::vector<std::string> Functions(const std::vector<quv::testing::SpoolCall>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.function);
    return out;
  }
  std::filesystem::path root_;
};

}  // namespace quv::libtest

#endif
