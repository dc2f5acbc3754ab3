/*
 * Reads CelesTrak element sets from JSON text, either as a bare array of sets or as a cache object
 * holding "fetched_at" and "elements". Both entry points open a simdjson on-demand document and
 * hand it to Parser, which walks it once. Parser sends each key of a set through lookup_member and
 * read_member to typed readers; the numeric readers accept numbers or numeric strings. A fault is
 * kept as one message with a member path and a line and column, and reading stops at the first
 * one, so the result is either every set or a single message.
 */
#include "orbits/elements_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include <simdjson.h>

#include "common/json_record.hpp"
#include "common/text.hpp"
#include "common/time_text.hpp"

namespace tarnwick {

namespace {

namespace sj = simdjson::ondemand;

// Bounds how deeply walk follows values that no member reads.
constexpr std::size_t max_depth = json::default_max_depth;

// Members of an element set, in the order the cache file writes them.
enum Member : int {
  object_name,
  object_id,
  norad_cat_id,
  classification_type,
  epoch,
  mean_motion_dot,
  mean_motion_ddot,
  bstar,
  element_set_no,
  inclination,
  ra_of_asc_node,
  eccentricity,
  arg_of_pericenter,
  mean_anomaly,
  mean_motion,
  rev_at_epoch,
  ephemeris_type,
  member_count
};

// Indexed by Member, so this order must match the enum's. Both lookup_member and the fault
// messages read it.
constexpr std::array<std::string_view, member_count> member_names = {
    "OBJECT_NAME",         "OBJECT_ID",      "NORAD_CAT_ID",
    "CLASSIFICATION_TYPE", "EPOCH",          "MEAN_MOTION_DOT",
    "MEAN_MOTION_DDOT",    "BSTAR",          "ELEMENT_SET_NO",
    "INCLINATION",         "RA_OF_ASC_NODE", "ECCENTRICITY",
    "ARG_OF_PERICENTER",   "MEAN_ANOMALY",   "MEAN_MOTION",
    "REV_AT_EPOCH",        "EPHEMERIS_TYPE"};

// Every member except OBJECT_NAME and OBJECT_ID (bits 0 and 1) must appear. The 17 members fit a
// 32-bit mask.
constexpr std::uint32_t required_members = ((1u << member_count) - 1) & ~1u & ~2u;

// Members usually arrive in the written order, so the one after the last
// match is tried first.
int lookup_member(std::string_view key, int hint) {
  // hint equals member_count after the last member has matched, hence the bound check before
  // indexing.
  if (hint < member_count && member_names[static_cast<std::size_t>(hint)] == key) {
    return hint;
  }
  for (int i = 0; i < member_count; ++i) {
    if (member_names[static_cast<std::size_t>(i)] == key) {
      return i;
    }
  }
  return -1;
}

// A plain non-negative decimal integer, no sign, no blanks.
bool parse_decimal_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) {
    return false;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    // Each step multiplies, then adds, with overflow checks, so "18446744073709551616" (one past
    // the largest u64) is refused instead of wrapping.
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return false;
    }
  }
  out = v;
  return true;
}

// A decimal floating-point number ("15.5", "-1.2e-5", "+3"); no words such as
// inf or nan, and the value must be finite.
bool parse_decimal_f64(std::string_view s, double& out) {
  // std::from_chars refuses a leading '+', so it is stripped here. After stripping, "+-1" would
  // parse as -1, so it is refused explicitly.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') {
      return false;
    }
  }
  const std::size_t first = (!s.empty() && s.front() == '-') ? 1 : 0;
  // Requiring a digit or '.' after the sign rules out "inf", "nan" and empty text; "-" alone fails
  // the size test.
  if (s.size() <= first ||
      !(std::isdigit(static_cast<unsigned char>(s[first])) || s[first] == '.')) {
    return false;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, and out-of-range or infinite values are refused, so "1e400"
  // fails.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    return false;
  }
  out = v;
  return true;
}

// Reads element sets with simdjson's on-demand parser. Every value that is
// not read as a member (unknown members) is still walked through, so that
// malformed JSON is refused wherever it stands.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Reads a document whose root is an array of sets. Paths in its messages are plain indexes such
  // as "3.EPOCH".
  Result<std::vector<Elements>> elements_array(sj::document& doc) {
    // doc_ lets json_fault ask the parser for its position when the caller has none.
    doc_ = &doc;
    std::vector<Elements> out;
    const char* at = location(doc);
    sj::json_type type{};
    if (auto err = doc.type().get(type)) {
      return error(json_fault(err, at));
    }
    if (type != sj::json_type::array) {
      return error(
          fault({}, "invalid type: " + describe_root(doc, type) + ", expected a sequence", at));
    }
    sj::array array;
    if (auto err = doc.get_array().get(array)) {
      return error(json_fault(err, at));
    }
    // read_sets and at_end leave their message in fault_ before they return false.
    if (!read_sets(array, "", out) || !at_end(doc)) {
      return error(std::move(fault_));
    }
    return out;
  }

  // Reads a cache object. Its two members may come in any order; other members are walked and
  // ignored.
  Result<TleCache> cache(sj::document& doc) {
    doc_ = &doc;
    TleCache cache;
    const char* start = location(doc);
    sj::json_type type{};
    if (auto err = doc.type().get(type)) {
      return error(json_fault(err, start));
    }
    if (type != sj::json_type::object) {
      return error(
          fault({}, "invalid type: " + describe_root(doc, type) + ", expected a map", start));
    }
    sj::object object;
    if (auto err = doc.get_object().get(object)) {
      return error(json_fault(err, start));
    }
    bool have_time = false;
    bool have_elements = false;
    for (auto field_result : object) {
      sj::field field;
      std::string_view key;
      if (auto err = std::move(field_result).get(field)) {
        return error(json_fault(err, nullptr));
      }
      if (auto err = field.unescaped_key().get(key)) {
        return error(json_fault(err, nullptr));
      }
      sj::value& value = field.value();
      const char* at = value.raw_json_token().data();
      // A repeated key is refused before its value is read, so the first value is never
      // overwritten.
      if (key == "fetched_at" || key == "elements") {
        bool& have = key == "fetched_at" ? have_time : have_elements;
        if (have) {
          return error(fault({}, "duplicate field `" + std::string(key) + "`", at));
        }
        have = true;
      }
      if (key == "fetched_at") {
        std::string_view text;
        if (!string_member(value, "fetched_at", "a string", text)) {
          return error(std::move(fault_));
        }
        auto t = parse_rfc3339(text);
        if (!t) {
          return error(fault("fetched_at",
                             "invalid value: string \"" + std::string(text) +
                                 "\", expected an RFC 3339 date and time",
                             at));
        }
        // Any offset is converted to UTC: "2025-03-01T16:02:07+02:00" is stored as 14:02:07 UTC.
        cache.fetched_at = *t;
      } else if (key == "elements") {
        sj::json_type type{};
        if (auto err = value.type().get(type)) {
          return error(json_fault(err, at));
        }
        sj::array array;
        if (type != sj::json_type::array) {
          return error(fault(
              "elements", "invalid type: " + describe(value, type) + ", expected a sequence", at));
        }
        if (auto err = value.get_array().get(array)) {
          return error(json_fault(err, at));
        }
        if (!read_sets(array, "elements.", cache.elements)) {
          return error(std::move(fault_));
        }
      } else if (!walk(value, 1)) {
        return error(std::move(fault_));
      }
    }
    if (!have_time || !have_elements) {
      // When both members are missing, fetched_at is the one named.
      return error(
          fault({}, std::string("missing field `") + (have_time ? "elements" : "fetched_at") + "`",
                start));
    }
    // This is checked only after the object has been consumed, so the reported position lies after
    // the root value.
    if (!at_end(doc)) {
      return error(std::move(fault_));
    }
    return cache;
  }

 private:
  static tl::unexpected<std::string> error(std::string message) { return fail(std::move(message)); }

  // Returns nullptr when simdjson cannot report a position; where then adds nothing to the
  // message.
  const char* location(sj::document& doc) {
    const char* p = nullptr;
    if (doc.current_location().get(p)) {
      return nullptr;
    }
    return p;
  }

  // " at line L column C" for a position inside the text.
  std::string where(const char* p) const {
    // A pointer outside the text, including nullptr, yields no position rather than a wrong one.
    if (p == nullptr || p < text_.data() || p > text_.data() + text_.size()) {
      return {};
    }
    const auto offset = static_cast<std::size_t>(p - text_.data());
    std::size_t line = 1;
    std::size_t line_start = 0;
    // Counts newlines up to the offset. For offset 10 in "[\n  {...", the line is 2 and the column
    // is 10 - 2 + 1 = 9. Columns count bytes, not characters.
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " +
           std::to_string(offset - line_start + 1);
  }

  std::string fault(std::string_view path, std::string message, const char* at) {
    // The message is stored in fault_ as well as returned, because the bool-returning helpers
    // report failure only through fault_.
    fault_ = (path.empty() ? std::string() : std::string(path) + ": ") + message + where(at);
    return fault_;
  }

  // A fault of the JSON text itself; without a known position, the parser's.
  std::string json_fault(simdjson::error_code err, const char* at) {
    if (at == nullptr && doc_ != nullptr) {
      at = location(*doc_);
    }
    return fault({}, simdjson::error_message(err), at);
  }

  // Nothing but white space may follow the root value.
  bool at_end(sj::document& doc) {
    const char* p = nullptr;
    auto err = doc.current_location().get(p);
    // OUT_OF_BOUNDS from current_location is taken to mean the iterator has passed the last token,
    // so nothing follows the root. Any other result, success included, means more text remains.
    if (err == simdjson::OUT_OF_BOUNDS) {
      return true;
    }
    fault({}, "trailing characters", err ? nullptr : p);
    return false;
  }

  static std::string describe_token(std::string_view raw, sj::json_type type) {
    // raw_json_token runs up to the next token, so trailing JSON white space is cut to leave only
    // the token in the message.
    raw = trim_right(raw, " \t\n\r");  // JSON white space
    switch (type) {
      case sj::json_type::array:
        return "sequence";
      case sj::json_type::object:
        return "map";
      case sj::json_type::string:
        return "string " + std::string(raw);
      case sj::json_type::number:
        // The raw text decides the wording: "15" is described as an integer, while "1.5" or "2e3"
        // is a floating point.
        return (raw.find_first_of(".eE") == std::string_view::npos ? "integer `"
                                                                   : "floating point `") +
               std::string(raw) + "`";
      case sj::json_type::boolean:
        return "boolean `" + std::string(raw) + "`";
      case sj::json_type::null:
        return "null";
    }
    return "value";
  }
  static std::string describe(sj::value& v, sj::json_type type) {
    return describe_token(v.raw_json_token(), type);
  }
  static std::string describe_root(sj::document& doc, sj::json_type type) {
    std::string_view raw;
    // If the raw token cannot be read, the description falls back to the type alone, for example
    // "string " with no text.
    if (doc.raw_json_token().get(raw)) {
      raw = {};
    }
    return describe_token(raw, type);
  }

  // Walks a value that no member reads, refusing malformed JSON in it.
  bool walk(sj::value& v, std::size_t depth) {
    const char* at = v.raw_json_token().data();
    sj::json_type type{};
    if (auto err = v.type().get(type)) {
      json_fault(err, at);
      return false;
    }
    // The depth test comes before a container is opened, so a value nested beyond max_depth is
    // refused without reading inside it.
    if ((type == sj::json_type::array || type == sj::json_type::object) && depth >= max_depth) {
      fault({}, "nesting deeper than " + std::to_string(max_depth) + " levels", at);
      return false;
    }
    simdjson::error_code err = simdjson::SUCCESS;
    switch (type) {
      case sj::json_type::array: {
        sj::array array;
        if ((err = v.get_array().get(array))) {
          break;
        }
        // Each element is walked recursively. A fault inside one returns at once, while an
        // iteration error breaks out of the loop and is reported below.
        for (auto element : array) {
          sj::value item;
          if ((err = element.get(item))) {
            break;
          }
          if (!walk(item, depth + 1)) {
            return false;
          }
        }
        break;
      }
      case sj::json_type::object: {
        sj::object object;
        if ((err = v.get_object().get(object))) {
          break;
        }
        for (auto field_result : object) {
          sj::field field;
          std::string_view key;
          // The key is unescaped only so that malformed escapes in it are refused.
          if ((err = std::move(field_result).get(field)) ||
              (err = field.unescaped_key().get(key))) {
            break;
          }
          if (!walk(field.value(), depth + 1)) {
            return false;
          }
        }
        break;
      }
      case sj::json_type::number: {
        sj::number n;
        // Numbers, strings and booleans are decoded and then discarded, so that their syntax is
        // checked.
        err = v.get_number().get(n);
        break;
      }
      case sj::json_type::string: {
        std::string_view s;
        err = v.get_string().get(s);
        break;
      }
      case sj::json_type::boolean: {
        bool b = false;
        err = v.get_bool().get(b);
        break;
      }
      case sj::json_type::null: {
        bool is_null = false;
        err = v.is_null().get(is_null);
        // A token typed as null that is not exactly null is reported as a malformed atom.
        if (!err && !is_null) {
          err = simdjson::N_ATOM_ERROR;
        }
        break;
      }
    }
    if (err) {
      json_fault(err, at);
      return false;
    }
    return true;
  }

  // A key without escapes is its own text in the document; only the others
  // need unescaping.
  bool key_of(sj::field& field, std::string_view& key) {
    const char* raw = field.key().raw();
    const char* p = raw;
    // The scan stops at the closing quote or at the first backslash. With no backslash, the key is
    // a view of the document's own bytes; otherwise simdjson unescapes it.
    while (*p != '"' && *p != '\\') {
      ++p;
    }
    if (*p == '"') {
      key = std::string_view(raw, static_cast<std::size_t>(p - raw));
      return true;
    }
    if (auto err = field.unescaped_key().get(key)) {
      json_fault(err, nullptr);
      return false;
    }
    return true;
  }

  bool read_sets(sj::array& array, std::string_view prefix, std::vector<Elements>& out) {
    std::size_t count = 0;
    // Counting first lets out reserve room for all sets before any set is read.
    if (auto err = array.count_elements().get(count)) {
      json_fault(err, nullptr);
      return false;
    }
    out.reserve(count);
    std::size_t index = 0;
    for (auto element : array) {
      sj::value value;
      if (auto err = element.get(value)) {
        json_fault(err, nullptr);
        return false;
      }
      // path() reads these three fields, so they are set before each set is read. in_set_ is
      // cleared only after a set has been read in full.
      path_prefix_ = prefix;
      index_ = index;
      // The set is appended before it is read, so its fields are filled in place. On failure, the
      // caller returns only the message.
      Elements& e = out.emplace_back();
      in_set_ = true;
      if (!read_set(value, e)) {
        return false;
      }
      in_set_ = false;
      ++index;
    }
    return true;
  }

  // Where a fault lies, for its message: "elements.3.EPOCH", "3.EPOCH",
  // "fetched_at".
  std::string path(std::string_view member = {}) const {
    // Outside a set, the member name alone is the path, as for "fetched_at".
    if (!in_set_) {
      return std::string(member);
    }
    // Index 3 under prefix "elements." with member EPOCH gives "elements.3.EPOCH"; with no member
    // it gives "elements.3".
    std::string p = std::string(path_prefix_) + std::to_string(index_);
    if (!member.empty()) {
      p += ".";
      p += member;
    }
    return p;
  }

  bool type_of(sj::value& v, sj::json_type& type, const char* at) {
    if (auto err = v.type().get(type)) {
      json_fault(err, at);
      return false;
    }
    return true;
  }

  bool string_member(sj::value& v, std::string_view member, std::string_view expected,
                     std::string_view& out) {
    const char* at = v.raw_json_token().data();
    sj::json_type type{};
    if (!type_of(v, type, at)) {
      return false;
    }
    // Only a JSON string passes. A number such as 5 gives "invalid type: integer `5`, expected a
    // string".
    if (type != sj::json_type::string) {
      fault(path(member),
            "invalid type: " + describe(v, type) + ", expected " + std::string(expected), at);
      return false;
    }
    if (auto err = v.get_string().get(out)) {
      json_fault(err, at);
      return false;
    }
    return true;
  }

  bool optional_text(sj::value& v, Member m, std::optional<std::string>& out) {
    const char* at = v.raw_json_token().data();
    sj::json_type type{};
    if (!type_of(v, type, at)) {
      return false;
    }
    // null clears the field, so a null name and an absent one read the same, since the optional
    // starts empty.
    if (type == sj::json_type::null) {
      bool is_null = false;
      if (auto err = v.is_null().get(is_null); err || !is_null) {
        json_fault(err ? err : simdjson::N_ATOM_ERROR, at);
        return false;
      }
      out.reset();
      return true;
    }
    std::string_view s;
    if (!string_member(v, member_names[m], "a string", s)) {
      return false;
    }
    out.emplace(s);
    return true;
  }

  bool unsigned_member(sj::value& v, Member m, std::uint64_t max, std::string_view type_name,
                       std::uint64_t& out) {
    const char* at = v.raw_json_token().data();
    sj::json_type type{};
    if (!type_of(v, type, at)) {
      return false;
    }
    std::uint64_t value = 0;
    bool ok = false;
    // A JSON number goes through simdjson's u64 reader, which refuses negatives and values past
    // u64. A string must consist of plain decimal digits.
    if (type == sj::json_type::number) {
      ok = !v.get_uint64().get(value);
    } else if (type == sj::json_type::string) {
      std::string_view s;
      if (auto err = v.get_string().get(s)) {
        json_fault(err, at);
        return false;
      }
      ok = parse_decimal_u64(s, value);
    } else {
      fault(path(member_names[m]),
            "invalid type: " + describe(v, type) + ", expected a " + std::string(type_name) +
                " or string",
            at);
      return false;
    }
    // Failed parses and values above max both get one message: "300" for a u8 reports "parsing the
    // number as u8 failed".
    if (!ok || value > max) {
      fault(path(member_names[m]), "parsing the number as " + std::string(type_name) + " failed",
            at);
      return false;
    }
    out = value;
    return true;
  }

  bool float_member(sj::value& v, Member m, double& out) {
    const char* at = v.raw_json_token().data();
    sj::json_type type{};
    if (!type_of(v, type, at)) {
      return false;
    }
    bool ok = false;
    if (type == sj::json_type::number) {
      // Both numbers and numeric strings are accepted, for example 0.0001234 or "1.234e-4". The
      // checks in parse_decimal_f64 apply only to strings.
      ok = !v.get_double().get(out);
    } else if (type == sj::json_type::string) {
      std::string_view s;
      if (auto err = v.get_string().get(s)) {
        json_fault(err, at);
        return false;
      }
      ok = parse_decimal_f64(s, out);
    } else {
      fault(path(member_names[m]),
            "invalid type: " + describe(v, type) + ", expected a f64 or string", at);
      return false;
    }
    if (!ok) {
      fault(path(member_names[m]), "parsing the number as f64 failed", at);
      return false;
    }
    return true;
  }

  bool read_set(sj::value& value, Elements& e) {
    // start marks the set's opening brace, which the type and missing-member messages point at.
    const char* start = value.raw_json_token().data();
    sj::json_type type{};
    if (!type_of(value, type, start)) {
      return false;
    }
    if (type != sj::json_type::object) {
      fault(path(), "invalid type: " + describe(value, type) + ", expected a map", start);
      return false;
    }
    sj::object object;
    if (auto err = value.get_object().get(object)) {
      json_fault(err, start);
      return false;
    }
    // seen has bit m set once member m has been read. hint starts at the first member.
    std::uint32_t seen = 0;
    int hint = 0;
    for (auto field_result : object) {
      sj::field field;
      std::string_view key;
      if (auto err = std::move(field_result).get(field)) {
        json_fault(err, nullptr);
        return false;
      }
      if (!key_of(field, key)) {
        return false;
      }
      sj::value& v = field.value();
      const int m = lookup_member(key, hint);
      if (m < 0) {
        // Unknown keys inside a set are walked at depth 2, one level below the set.
        if (!walk(v, 2)) {
          return false;
        }
        continue;
      }
      // The next key is expected to be the following member, so a set written in order needs one
      // comparison per key.
      hint = m + 1;
      // A repeated known key is refused, where a plain overwrite would silently keep only the last
      // value.
      if (seen & (1u << m)) {
        fault(path(), "duplicate field `" + std::string(key) + "`", v.raw_json_token().data());
        return false;
      }
      seen |= 1u << m;
      if (!read_member(v, static_cast<Member>(m), e)) {
        return false;
      }
    }
    // The loop runs only when a required bit is missing, and it names the first missing member in
    // enum order.
    if ((seen & required_members) != required_members) {
      for (int m = 0; m < member_count; ++m) {
        if ((required_members & (1u << m)) && !(seen & (1u << m))) {
          fault(path(), "missing field `" + std::string(member_names[m]) + "`", start);
          return false;
        }
      }
    }
    return true;
  }

  // Dispatches by member. Each reader writes straight into e and records its own fault.
  bool read_member(sj::value& v, Member m, Elements& e) {
    std::uint64_t u = 0;
    switch (m) {
      case object_name:
        return optional_text(v, m, e.object_name);
      case object_id:
        return optional_text(v, m, e.object_id);
      case norad_cat_id:
        return unsigned_member(v, m, UINT64_MAX, "u64", e.norad_cat_id);
      case element_set_no:
        return unsigned_member(v, m, UINT64_MAX, "u64", e.element_set_no);
      case rev_at_epoch:
        return unsigned_member(v, m, UINT64_MAX, "u64", e.rev_at_epoch);
      case ephemeris_type:
        // The value is read into a u64 and capped at UINT8_MAX, so the narrowing cast below cannot
        // lose bits.
        if (!unsigned_member(v, m, UINT8_MAX, "u8", u)) {
          return false;
        }
        e.ephemeris_type = static_cast<std::uint8_t>(u);
        return true;
      case classification_type: {
        const char* at = v.raw_json_token().data();
        std::string_view s;
        if (!string_member(v, member_names[m], "a string", s)) {
          return false;
        }
        // Only uppercase "U", "C" and "S" match; "u" is reported as an unknown variant.
        if (s == "U") {
          e.classification_type = Classification::unclassified;
        } else if (s == "C") {
          e.classification_type = Classification::classified;
        } else if (s == "S") {
          e.classification_type = Classification::secret;
        } else {
          fault(path(member_names[m]),
                "unknown variant `" + std::string(s) + "`, expected one of `U`, `C`, `S`", at);
          return false;
        }
        return true;
      }
      case epoch: {
        const char* at = v.raw_json_token().data();
        std::string_view s;
        if (!string_member(v, member_names[m], "a string", s)) {
          return false;
        }
        // The epoch has no zone and is read as UTC. parse_iso_local refuses a trailing "Z".
        auto t = parse_iso_local(s);
        if (!t) {
          fault(path(member_names[m]),
                "invalid value: string \"" + std::string(s) +
                    "\", expected a date and time such as 2024-06-01T06:13:37.632864",
                at);
          return false;
        }
        e.epoch = *t;
        return true;
      }
      case mean_motion_dot:
        return float_member(v, m, e.mean_motion_dot);
      case mean_motion_ddot:
        return float_member(v, m, e.mean_motion_ddot);
      case bstar:
        return float_member(v, m, e.bstar);
      case inclination:
        return float_member(v, m, e.inclination);
      case ra_of_asc_node:
        return float_member(v, m, e.ra_of_asc_node);
      case eccentricity:
        return float_member(v, m, e.eccentricity);
      case arg_of_pericenter:
        return float_member(v, m, e.arg_of_pericenter);
      case mean_anomaly:
        return float_member(v, m, e.mean_anomaly);
      case mean_motion:
        return float_member(v, m, e.mean_motion);
      case member_count:
        break;
    }
    return false;
  }

  // where measures positions from the start of text_, so a pointer is located only if it lies
  // within the viewed text.
  std::string_view text_;
  sj::document* doc_ = nullptr;
  std::string fault_;
  std::string_view path_prefix_;
  std::size_t index_ = 0;
  bool in_set_ = false;
};

}  // namespace

Result<std::vector<Elements>> read_elements_array(std::string_view text) {
  const std::size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  sj::parser parser;
  sj::document doc;
  Parser reader(text);
  // A failure of iterate itself carries simdjson's message alone, with no path, line or column.
  if (auto err = parser.iterate(text, capacity).get(doc)) {
    return fail(simdjson::error_message(err));
  }
  return reader.elements_array(doc);
}

Result<TleCache> read_tle_cache(std::string_view text) {
  const std::size_t capacity = text.size() + simdjson::SIMDJSON_PADDING;
  sj::parser parser;
  sj::document doc;
  Parser reader(text);
  if (auto err = parser.iterate(text, capacity).get(doc)) {
    return fail(simdjson::error_message(err));
  }
  return reader.cache(doc);
}

}  // namespace tarnwick
