/*
 * Resolves settings and cache file paths against the platform directories and moves JSON between
 * files and values. Text is checked as UTF-8 before it is parsed, and writes go through an atomic
 * file replacement.
 */
#include "settings/store.hpp"

#include <string>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tarnwick {

std::filesystem::path settings_path(std::string_view file_name) {
  return platform::settings_dir() / file_name;
}

std::filesystem::path cache_path(std::string_view file_name) {
  return platform::cache_dir() / file_name;
}

Result<json::Document> read_json_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) {
    return fail(text.error());
  }
  // Checked here for the whole text, whatever the parser happens to look at.
  if (!json::is_valid_utf8(*text)) {
    return fail("the file is not valid UTF-8");
  }
  // The parser's result, error included, is returned as it is.
  return json::parse_document(*text);
}

Status write_json_file(const std::filesystem::path& path, const json::OrderedJson& value) {
  return platform::write_file_atomic(path, json::to_file(value));
}

}  // namespace tarnwick
