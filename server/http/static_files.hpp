#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// What a static-file request resolves to.
struct StaticTarget {
  enum class Kind { file, redirect, not_found, bad_path } kind;
  std::filesystem::path file;  // for file
  std::string location;        // for redirect: the path with a trailing slash
};

// Maps a request target (path and optional query) below `root`. A path
// naming a directory resolves to its index.html; a directory path without
// its trailing slash is redirected; parent-directory segments are refused.
StaticTarget resolve_static(const std::filesystem::path& root, std::string_view target);

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace tarnwick
