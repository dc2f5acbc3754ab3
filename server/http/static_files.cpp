/*
 * Maps a request target to a file below the frontend root, and picks a content type by extension.
 * resolve_static drops the query, percent-decodes the path, then rebuilds it segment by segment
 * below the root, refusing ".." and backslashes before any filesystem check. Only then does it ask
 * the filesystem whether the result is a directory (redirect or index.html) or a regular file.
 */
#include "http/static_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "common/text.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Percent-decodes a path; false on a malformed escape or a NUL byte.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Two characters must follow '%': "/%4" fails, while "/%41" (size 4, i=1, i+2=3) decodes to
      // 'A'.
      if (i + 2 >= in.size()) {
        return false;
      }
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) {
        return false;
      }
      // Decoding precedes splitting, so "%2F" becomes a separator and "%2e%2e" becomes ".." and is
      // refused below.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL is refused whether literal or written as %00.
    if (c == '\0') {
      return false;
    }
    out += c;
  }
  return true;
}

}  // namespace

StaticTarget resolve_static(const fs::path& root, std::string_view target) {
  const auto query_at = target.find('?');
  std::string_view raw_path = target.substr(0, query_at);
  std::string_view query =
      query_at == std::string_view::npos ? std::string_view{} : target.substr(query_at);
  // Only origin-form targets are served; "*" or an absolute URL is bad_path.
  if (raw_path.empty() || raw_path.front() != '/') {
    return {StaticTarget::Kind::bad_path, {}, {}};
  }
  std::string path;
  if (!percent_decode(raw_path, path)) {
    return {StaticTarget::Kind::bad_path, {}, {}};
  }

  fs::path file = root;
  // Skips the leading slash; running while start <= size lets the final segment, even an empty one
  // after a trailing slash, be visited.
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "..") {
      return {StaticTarget::Kind::bad_path, {}, {}};
    }
    // A backslash would be a separator on Windows.
    if (segment.find('\\') != std::string_view::npos) {
      return {StaticTarget::Kind::bad_path, {}, {}};
    }
    // Empty segments from "//" and "." segments add nothing to the path.
    if (!segment.empty() && segment != ".") {
      file /= std::string(segment);
    }
    start = end + 1;
  }

  std::error_code ec;
  // The error_code overloads make filesystem errors read as "not a directory" or "not found"
  // instead of throwing.
  if (fs::is_directory(file, ec)) {
    if (path.back() != '/') {
      // The still-encoded path plus the query: "/app?x=1" redirects to "/app/?x=1".
      return {StaticTarget::Kind::redirect, {}, std::string(raw_path) + "/" + std::string(query)};
    }
    // Only index.html is tried; a directory without one is not_found.
    file /= "index.html";
  }
  if (!fs::is_regular_file(file, ec)) {
    return {StaticTarget::Kind::not_found, {}, {}};
  }
  return {StaticTarget::Kind::file, file, {}};
}

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  // Case-insensitive and dot-included, so "A.PNG" gives ".png"; no extension gives "" and
  // octet-stream.
  const std::string ext = to_lower(file.extension().string());
  for (const auto& [e, type] : types) {
    if (e == ext) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tarnwick
