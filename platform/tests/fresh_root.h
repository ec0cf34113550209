// A fresh machine root per test, removed afterwards.
#ifndef QUVPLATFORM_TESTS_FRESH_ROOT_H
#define QUVPLATFORM_TESTS_FRESH_ROOT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quvplatform/testing.h"

// Each test gets a new empty directory as QUV_ROOT with the ANSI code-page override unset;
// TearDown clears testing state and removes the directory, ignoring errors.
class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/quv-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("QUV_ROOT", root_.c_str(), 1);
    unsetenv("QUV_ANSI_CODEPAGE");
  }
  void TearDown() override {
    quv::testing::Reset();
    unsetenv("QUV_ANSI_CODEPAGE");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

#endif
