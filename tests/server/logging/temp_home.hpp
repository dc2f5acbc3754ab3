/*
 * Test base that gives each test a fresh temporary directory as XDG_CACHE_HOME and restores the
 * previous value afterwards. It also has helpers that write and read whole files in binary mode.
 * SetUp must have run before logs() is used.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::testing {

// A fresh directory that is the cache home for one test.
class TempCacheHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-log-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The old value is kept only when it is set, so TearDown can tell unset from set and restore
    // the exact state.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) {
      saved_ = old;
    }
    ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
  }

  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    std::error_code ignored;
    // Errors are ignored so that a directory already gone does not fail the test during teardown.
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path logs() const { return root_ / "tarnwick" / "logs"; }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    // Parent folders are created first, so a file under logs() can be written before anything else
    // makes that folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace tarnwick::testing
