/*
 * A test fixture that gives each test its own temporary root. It points XDG_CONFIG_HOME and
 * XDG_CACHE_HOME into that root, and the raw-byte helpers read and write files in the settings
 * directory under it. TearDown restores the earlier variables and deletes the tree.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarnwick::testing {

// A fresh, empty home for the settings and cache directories of one test.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why pattern.data() is passed and
    // then read back.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The old values are saved before they are overwritten, so TearDown can restore them. A
    // variable that was unset is unset again rather than set to empty.
    save_env("XDG_CONFIG_HOME", saved_config_);
    save_env("XDG_CACHE_HOME", saved_cache_);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }

  void TearDown() override {
    restore_env("XDG_CONFIG_HOME", saved_config_);
    restore_env("XDG_CACHE_HOME", saved_cache_);
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path settings_dir() const { return root_ / "config" / "tarnwick"; }
  std::filesystem::path cache_dir() const { return root_ / "cache" / "tarnwick"; }

  // Binary mode writes the bytes exactly, with no newline translation.
  void write_setting(std::string_view name, std::string_view text) const {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_dir() / name, std::ios::binary) << text;
  }

  // Returns nullopt when the file cannot be opened, so an absent file is told apart from an empty
  // one.
  std::optional<std::string> read_setting(std::string_view name) const {
    std::ifstream in(settings_dir() / name, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path root_;

 private:
  static void save_env(const char* name, std::optional<std::string>& into) {
    const char* v = std::getenv(name);
    into = v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> saved_config_;
  std::optional<std::string> saved_cache_;
};

}  // namespace tarnwick::testing
