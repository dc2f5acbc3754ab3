/*
 * Works out the per-user settings and cache folders and the running executable's path. user_folder
 * tries an absolute XDG variable first, then the home directory from HOME or the password
 * database, then the system temp directory, and appends "tarnwick" to whichever it finds; nothing
 * is cached or created.
 */
#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "platform/paths.hpp"

namespace tarnwick::platform {

namespace {

// An environment variable that names an absolute path, or nothing.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return {};
  }
  // A relative value counts as unset, so a relative XDG_CONFIG_HOME or HOME falls through to the
  // next choice.
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) {
    return home;
  }
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  // A temp directory that cannot be determined falls back to "/tmp", so user_folder always returns
  // a path.
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::filesystem::path user_folder(const char* xdg_variable, const char* home_relative) {
  if (auto xdg = absolute_env(xdg_variable); !xdg.empty()) {
    return xdg / "tarnwick";
  }
  if (auto home = home_dir(); !home.empty()) {
    return home / home_relative / "tarnwick";
  }
  return temp_dir() / "tarnwick";
}

}  // namespace

std::filesystem::path settings_dir() {
  return user_folder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path cache_dir() {
  return user_folder("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path executable_path() {
  std::error_code ec;
  // Empty when /proc/self/exe cannot be read, as on systems without procfs.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

}  // namespace tarnwick::platform
