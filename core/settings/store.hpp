#pragma once

// The settings and cache directories and the way every JSON file in them is
// read and written.

#include <filesystem>
#include <string_view>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick {

// The settings directory (computed anew on every call) joined with `file_name`.
std::filesystem::path settings_path(std::string_view file_name);
// The cache directory (computed anew on every call) joined with `file_name`.
std::filesystem::path cache_path(std::string_view file_name);

// Reads the whole file and parses it as one JSON value. Fails when the file
// cannot be read, is not UTF-8, or is not exactly one JSON value.
Result<json::Document> read_json_file(const std::filesystem::path& path);

// Reads one record with `read` (a function of `json::RecordReader&`); any
// fault of the file or of the record is an error.
template <class Read>
auto read_record_file(const std::filesystem::path& path, Read read)
    -> Result<decltype(read(std::declval<json::RecordReader&>()))> {
  auto doc = read_json_file(path);
  if (!doc) {
    return fail(doc.error());
  }
  json::RecordReader reader(*doc);
  auto record = read(reader);
  if (!reader.ok()) {
    return fail(reader.error());
  }
  return record;
}

// Writes `value` in the file form, replacing the file as a whole; creates the
// missing directories. Errors are the operating system's error text.
Status write_json_file(const std::filesystem::path& path, const json::OrderedJson& value);

}  // namespace tarnwick
