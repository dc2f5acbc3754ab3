/*
 * Writes the element cache as JSON by hand, member by member, so the file's layout and number
 * digits stay fixed. Cache files and service answers are read through simdjson, which needs its
 * input in a padded buffer. The writer builds one string: tle_cache_to_file lays out the outer
 * object and calls put_elements for each set, which uses the small put_ helpers for escaping and
 * number text.
 */
#include "orbits/tle_cache_file.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "common/time_text.hpp"
#include "orbits/elements_reader.hpp"

namespace tarnwick {

namespace {

void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    // The unsigned copy keeps the bytes of multibyte UTF-8 text, which are negative where char is
    // signed, from being taken for control characters. Bytes from 0x20 up pass through unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u <= 0x1F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void put_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    put_string(out, *s);
  } else {
    out += "null";
  }
}

void put_unsigned(std::string& out, std::uint64_t v) {
  // 24 bytes hold the 20 digits of the largest 64-bit value.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The JSON library's own number text: its shortest round-trip digits (which
// now and then differ from std::to_chars' in the last place), ".0" on
// integral values, null for values that are not finite. The file must keep
// the digits the library has always written for it.
void put_double(std::string& out, double v) {
  out += nlohmann::json(v).dump();
}

// The key is written unescaped, and callers pass only fixed member names.
void put_key(std::string& out, std::string_view indent, std::string_view key) {
  out += indent;
  out += '"';
  out += key;
  out += "\": ";
}

char classification_letter(Classification c) {
  switch (c) {
    case Classification::classified:
      return 'C';
    case Classification::secret:
      return 'S';
    case Classification::unclassified:
      break;
  }
  // Unclassified, and any value outside the three enumerators, writes U.
  return 'U';
}

void put_elements(std::string& out, const Elements& e) {
  constexpr std::string_view in = "      ";
  out += "    {\n";
  put_key(out, in, "OBJECT_NAME");
  put_optional_string(out, e.object_name);
  out += ",\n";
  put_key(out, in, "OBJECT_ID");
  put_optional_string(out, e.object_id);
  out += ",\n";
  put_key(out, in, "NORAD_CAT_ID");
  put_unsigned(out, e.norad_cat_id);
  out += ",\n";
  put_key(out, in, "CLASSIFICATION_TYPE");
  out += '"';
  out += classification_letter(e.classification_type);
  out += "\",\n";
  put_key(out, in, "EPOCH");
  put_string(out, format_iso_local(e.epoch));
  // Every member after the first begins with the comma and line break of the one before it, so the
  // object never ends in a trailing comma. The order written here is the file's member order.
  const std::pair<std::string_view, double> floats_a[] = {
      {"MEAN_MOTION_DOT", e.mean_motion_dot},
      {"MEAN_MOTION_DDOT", e.mean_motion_ddot},
      {"BSTAR", e.bstar},
  };
  for (const auto& [key, v] : floats_a) {
    out += ",\n";
    put_key(out, in, key);
    put_double(out, v);
  }
  out += ",\n";
  put_key(out, in, "ELEMENT_SET_NO");
  put_unsigned(out, e.element_set_no);
  const std::pair<std::string_view, double> floats_b[] = {
      {"INCLINATION", e.inclination},   {"RA_OF_ASC_NODE", e.ra_of_asc_node},
      {"ECCENTRICITY", e.eccentricity}, {"ARG_OF_PERICENTER", e.arg_of_pericenter},
      {"MEAN_ANOMALY", e.mean_anomaly}, {"MEAN_MOTION", e.mean_motion},
  };
  for (const auto& [key, v] : floats_b) {
    out += ",\n";
    put_key(out, in, key);
    put_double(out, v);
  }
  out += ",\n";
  put_key(out, in, "REV_AT_EPOCH");
  put_unsigned(out, e.rev_at_epoch);
  out += ",\n";
  put_key(out, in, "EPHEMERIS_TYPE");
  put_unsigned(out, e.ephemeris_type);
  out += "\n    }";
}

}  // namespace

Result<std::vector<Elements>> parse_elements_array(std::string_view json) {
  // simdjson reads past the end of its input, so the text is copied into a padded buffer. The view
  // covers only the original bytes, with the padding behind them.
  const simdjson::padded_string padded(json);
  return read_elements_array(std::string_view(padded.data(), padded.size()));
}

Result<TleCache> parse_tle_cache(std::string_view json) {
  const simdjson::padded_string padded(json);
  return read_tle_cache(std::string_view(padded.data(), padded.size()));
}

std::string tle_cache_to_file(const TleCache& cache) {
  std::string out;
  // This is only a capacity guess of 640 bytes a set; a larger cache just grows the string.
  out.reserve(96 + cache.elements.size() * 640);
  out += "{\n  \"fetched_at\": ";
  put_string(out, format_rfc3339_utc(cache.fetched_at));
  out += ",\n  \"elements\": ";
  // An empty cache is written as [] on the key's own line.
  if (cache.elements.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const auto& e : cache.elements) {
      if (!first) {
        out += ",\n";
      }
      first = false;
      put_elements(out, e);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

Result<std::optional<TleCache>> read_tle_cache_file(const std::filesystem::path& path) {
  // The whole file with simdjson's padding behind it, read straight into
  // the parser's buffer: a several-megabyte cache is read on every use.
  simdjson::padded_string text;
  // get answers with an error code, so a true value means the file could not be loaded.
  if (simdjson::padded_string::load(path.string()).get(text)) {
    std::error_code ec;
    // A path that is not there counts as no cache at all, not as an error.
    if (!std::filesystem::exists(path, ec)) {
      return std::optional<TleCache>();
    }
    return fail("the file could not be read");
  }
  auto cache = read_tle_cache(std::string_view(text.data(), text.size()));
  if (!cache) {
    return fail(std::move(cache.error()));
  }
  return std::optional<TleCache>(std::move(*cache));
}

}  // namespace tarnwick
