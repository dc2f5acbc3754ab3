#pragma once

// A fresh, empty home for one test's settings and cache: XDG_CONFIG_HOME and
// XDG_CACHE_HOME point into a new temporary directory while it lives, and
// get their old values back after. Use TempHome as a member, or TempHomeTest
// (temp_home_fixture.hpp) as a fixture base.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// Writes `text` to `path`, making its folders first.
inline void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The whole content of `path`; empty when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempHome {
 public:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary home in " + pattern);
    }
    root_ = pattern;
    saved_config_ = current("XDG_CONFIG_HOME");
    saved_cache_ = current("XDG_CACHE_HOME");
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_home().c_str(), 1);
  }
  ~TempHome() {
    restore("XDG_CONFIG_HOME", saved_config_);
    restore("XDG_CACHE_HOME", saved_cache_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary directory itself; room for a test's own files too.
  const std::filesystem::path& root() const { return root_; }
  // What XDG_CONFIG_HOME and XDG_CACHE_HOME point at; neither exists at first.
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path cache_home() const { return root_ / "cache"; }
  // Tarnwick's folders in them.
  std::filesystem::path settings() const { return config_home() / "tarnwick"; }
  std::filesystem::path cache() const { return cache_home() / "tarnwick"; }
  std::filesystem::path logs() const { return cache() / "logs"; }

  void write_setting(std::string_view name, std::string_view text) const {
    write_text_file(settings() / name, text);
  }
  // The content of a settings file, or nothing when there is none.
  std::optional<std::string> read_setting(std::string_view name) const {
    std::ifstream in(settings() / name, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::optional<std::string> current(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::filesystem::path root_;
  std::optional<std::string> saved_config_;
  std::optional<std::string> saved_cache_;
};

}  // namespace tarnwick::testing
