// SPDX-License-Identifier: MIT
// A test's own folder under the system's temporary one, removed after it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvo::test {

// Gives each test a folder that exists before its body runs and is deleted with its contents
// afterwards. Tests reach it through path(), fill it with write() and read files back whole with
// slurp().
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of one suite apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvo-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "-" +
            std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    // The unnamed stream closes at the semicolon, so the content is on disk before the path is
    // returned.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

}  // namespace kelvo::test
