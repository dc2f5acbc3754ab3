#pragma once

// Strict JSON reading for settings files, cache files and command arguments,
// and the two written forms (files and the wire).

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tarnwick::json {

using Json = nlohmann::json;                 // keys sorted: the wire form
using OrderedJson = nlohmann::ordered_json;  // declaration order: the file form

inline constexpr std::size_t default_max_depth = 128;

// One parsed JSON value. Duplicated object members do not fail the parse;
// they are recorded (as JSON pointers to the member, the later value kept) so
// that the reader of the record that holds them can refuse them.
struct Document {
  Json value;
  std::vector<std::string> duplicates;
};

// Parses exactly one JSON value; whitespace may surround it, anything else
// after it is an error. Nesting deeper than `max_depth` is refused.
Result<Document> parse_document(std::string_view text, std::size_t max_depth = default_max_depth);

// As parse_document, but a duplicated member anywhere is an error.
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = default_max_depth);

// Compact wire text: keys ascending, floats in shortest round-trip form with a
// fraction (1.0), non-finite floats as null.
std::string to_wire(const Json& value);

// File text: two-blank indentation, members in declaration order, no line
// break at the end.
std::string to_file(const OrderedJson& value);

// A short description of a value's JSON type for error messages.
std::string describe(const Json& value);

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// Reads the members of one JSON object as a typed record.
//
// Members are matched exactly; unknown members are skipped. The first fault
// (missing or duplicated member, wrong type, out-of-range integer, unknown
// enumeration value) is kept and every later read is a no-op, so a record
// reader can read every member and check `error()` once at the end. Nested
// readers share that state with their parent.
class RecordReader {
 public:
  // Reads the root value of `doc`; fails unless it is an object.
  explicit RecordReader(const Document& doc);
  // Reads a plain value that carries no duplicate information.
  explicit RecordReader(const Json& value);

  bool ok() const { return !state_->error; }
  const std::string& error() const;
  // Records a fault of the caller's own (for example a cross-member check).
  void fail(std::string message);

  bool has(std::string_view key) const;

  template <class T>
  T required(std::string_view key) {
    const Json* v = member(key, true);
    if (v == nullptr) {
      return T{};
    }
    return convert<T>(*v, key);
  }

  // Missing or null reads as absent.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const Json* v = member(key, false);
    if (v == nullptr || v->is_null()) {
      return std::nullopt;
    }
    return convert<T>(*v, key);
  }

  template <class T>
  T optional_or(std::string_view key, T fallback) {
    auto v = optional<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  // A member that has a default but is not nullable: missing reads as
  // `fallback`, while null is a value of the wrong type.
  template <class T>
  T defaulted(std::string_view key, T fallback) {
    return present(key) ? required<T>(key) : std::move(fallback);
  }

  // Whether the member is there at all, null included.
  bool present(std::string_view key) const { return value_->find(key) != value_->end(); }

  // An enumeration given by its lower-case text values.
  template <class E>
  std::optional<E> optional_enum(std::string_view key,
                                 std::initializer_list<std::pair<std::string_view, E>> values) {
    auto text = optional<std::string>(key);
    if (!text) {
      return std::nullopt;
    }
    return lookup_enum(*text, values);
  }
  template <class E>
  E defaulted_enum(std::string_view key, E fallback,
                   std::initializer_list<std::pair<std::string_view, E>> values) {
    return present(key) ? required_enum(key, values) : fallback;
  }
  template <class E>
  E required_enum(std::string_view key,
                  std::initializer_list<std::pair<std::string_view, E>> values) {
    auto text = required<std::string>(key);
    if (!ok()) {
      return E{};
    }
    return lookup_enum(text, values).value_or(E{});
  }

  // A nested record. A missing member fails (required) or yields nullopt.
  RecordReader object(std::string_view key);
  std::optional<RecordReader> optional_object(std::string_view key);
  // An array of records.
  std::vector<RecordReader> objects(std::string_view key);
  std::optional<std::vector<RecordReader>> optional_objects(std::string_view key);

  // The object this reader reads (an empty object after a fault).
  const Json& value() const { return *value_; }

  // Every element of a root array, each read as a record.
  static Result<std::vector<RecordReader>> array_of(const Document& doc);

 private:
  struct State {
    std::optional<std::string> error;
    const std::vector<std::string>* duplicates = nullptr;
  };
  RecordReader(std::shared_ptr<State> state, const Json* value, std::string path);

  const Json* member(std::string_view key, bool required);
  void fail_type(const Json& v, std::string_view expected);
  std::vector<RecordReader> read_array(const Json& array, std::string_view key);

  template <class E>
  std::optional<E> lookup_enum(const std::string& text,
                               std::initializer_list<std::pair<std::string_view, E>> values) {
    for (const auto& [name, e] : values) {
      if (name == text) {
        return e;
      }
    }
    // Built by appending: chained operator+ here trips a false -Wrestrict
    // warning of GCC 12 at -O3.
    std::string message = "unknown variant `";
    message.append(text).append("`, expected one of ");
    bool first = true;
    for (const auto& [name, e] : values) {
      message.append(first ? "`" : ", `").append(name).append("`");
      first = false;
    }
    fail(std::move(message));
    return std::nullopt;
  }

  template <class T>
  T convert(const Json& v, std::string_view key);

  std::shared_ptr<State> state_;
  std::string_view current_key_;  // member being converted, for messages
  const Json* value_;
  std::string path_;  // JSON pointer of this object inside the document
};

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
std::string_view type_name();
}  // namespace detail

template <class T>
T RecordReader::convert(const Json& v, std::string_view key) {
  current_key_ = key;
  if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) {
      return v.get<bool>();
    }
    fail_type(v, "a boolean");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) {
      return v.get<std::string>();
    }
    fail_type(v, "a string");
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number()) {
      return v.get<T>();
    }
    fail_type(v, detail::type_name<T>());
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(u);
      }
      fail("invalid value: integer `" + std::to_string(u) + "`, expected " +
           std::string(detail::type_name<T>()));
    } else if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (std::is_signed_v<T> && i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(i);
      }
      fail("invalid value: integer `" + std::to_string(i) + "`, expected " +
           std::string(detail::type_name<T>()));
    } else {
      fail_type(v, detail::type_name<T>());
    }
  } else if constexpr (detail::is_vector<T>::value) {
    using E = typename T::value_type;
    if (!v.is_array()) {
      fail_type(v, "a sequence");
      return T{};
    }
    T out;
    out.reserve(v.size());
    for (const auto& element : v) {
      out.push_back(convert<E>(element, key));
      if (!ok()) {
        return T{};
      }
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON conversion for this type");
  }
  return T{};
}

}  // namespace tarnwick::json
