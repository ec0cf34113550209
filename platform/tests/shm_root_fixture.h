// A fresh machine root per test, with a check that the test leaves no shared-memory object of
// its root behind in /dev/shm.
#ifndef QUVPLATFORM_TESTS_SHM_ROOT_FIXTURE_H
#define QUVPLATFORM_TESTS_SHM_ROOT_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quvplatform/spool_admin.h"
#include "quvplatform/status_admin.h"
#include "quvplatform/testing.h"

class ShmRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quvtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("QUV_ROOT", root_.c_str(), 1);
    quv::testing::Reset();
    // The root's tag, from a printer that exists only to name it.
    quv::spool::AddPrinter({"tag probe", "QUV Zentavoro", "none", 0});
    std::string name = quv::spool::StatusBlockPosixName("tag probe");
    prefix_ = name.substr(1, name.find('.', 5));  // "quv.<tag>."
    quv::spool::RemovePrinter("tag probe");
  }

  void TearDown() override {
    quv::testing::Reset();
    for (const auto& p : quv::spool::ListPrinters()) quv::spool::RemovePrinter(p.name);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "objects of this root left in /dev/shm";
    for (const auto& n : Leftovers()) unlink(("/dev/shm/" + n).c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(prefix_, 0) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  void AddPrinter(const std::string& name, const std::string& port = "none", DWORD attributes = 0) {
    quv::spool::AddPrinter({name, "QUV Zentavoro", port, attributes});
  }

  std::filesystem::path root_;
  std::string prefix_;
};

#endif
