/*
 * Reads JSON text into a Document through StrictBuilder, a SAX handler that builds the tree,
 * records each duplicated member as a JSON pointer and refuses containers nested past max_depth.
 * parse_strict then turns any recorded duplicate into an error. RecordReader walks a parsed object
 * member by member. Nested readers share one State holding the first fault and the duplicate list,
 * and each reader carries its JSON pointer, which fail turns into a dotted path prefix for
 * messages. describe and the type_name specializations supply the type wording of those messages,
 * and to_wire and to_file write values back out.
 */
#include "common/json_record.hpp"

#include <cmath>

namespace tarnwick::json {

namespace {

// Builds a DOM like nlohmann's own, but records duplicated members instead of
// silently keeping one, and refuses nesting beyond a limit. The parser that
// drives it is iterative, and the depth limit bounds the recursion of the
// value's destructor and of the writers.
class StrictBuilder {
 public:
  StrictBuilder(Json& root, std::vector<std::string>& duplicates, std::size_t max_depth)
      : root_(root), duplicates_(duplicates), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    // The earlier value is already placed under this key, so a repeat is seen here; place then
    // overwrites it, which keeps the later value.
    if (f.value->contains(k)) {
      // Example: a second id inside the object at /sats/0 records /sats/0/id.
      duplicates_.push_back(f.pointer + "/" + escape(k));
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* value;
    std::string pointer;
    std::string key;
  };

  // RFC 6901 escaping, done character by character so an emitted ~1 is never escaped again: a/b~c
  // becomes a~1b~0c.
  static std::string escape(const std::string& key) {
    std::string out;
    for (char c : key) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out += c;
      }
    }
    return out;
  }

  // Places a value into the container on top of the stack (or at the root)
  // and returns where it now lives, with its pointer.
  std::pair<Json*, std::string> place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return {&root_, ""};
    }
    Frame& f = stack_.back();
    if (f.value->is_object()) {
      Json& slot = (*f.value)[f.key];
      slot = std::move(v);
      return {&slot, f.pointer + "/" + escape(f.key)};
    }
    // Frames keep raw pointers to open containers. These stay valid because only ancestors are
    // open, and a push_back into an array moves only siblings that are already closed.
    f.value->push_back(std::move(v));
    // The new element's index is size - 1, so the third element gets /2 appended.
    return {&f.value->back(), f.pointer + "/" + std::to_string(f.value->size() - 1)};
  }

  bool put(Json v) {
    place(std::move(v));
    return true;
  }

  bool open(Json container) {
    // The stack holds open containers only, so scalars do not count: with max_depth 1, [1] parses
    // but [[1]] fails.
    if (stack_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    auto [where, pointer] = place(std::move(container));
    stack_.push_back(Frame{where, std::move(pointer), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<std::string>& duplicates_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  bool too_deep_ = false;
  std::string error_;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed part says nothing to an operator.
std::string plain_message(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string::npos) {
      return what.substr(end + 2);
    }
  }
  return what;
}

std::string pointer_to_path(std::string_view pointer) {
  std::string out;
  for (char c : pointer.substr(pointer.empty() ? 0 : 1)) {
    out += c == '/' ? '.' : c;
  }
  return out;
}

}  // namespace

Result<Document> parse_document(std::string_view text, std::size_t max_depth) {
  Document doc;
  StrictBuilder builder(doc.value, doc.duplicates, max_depth);
  // strict=true makes the parser fail on anything but whitespace after the value.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  // Checked before ok because open's refusal also makes sax_parse return false; this order gives
  // the depth message instead of a generic one.
  if (builder.too_deep()) {
    return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
  }
  if (!ok) {
    return fail(builder.error().empty() ? std::string("invalid JSON")
                                        : plain_message(builder.error()));
  }
  // The reader takes a NUL byte for the end of the input, so text after one
  // would pass unseen. Inside a value a raw NUL is already an error, so one
  // found here lies after the value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("syntax error while parsing value - unexpected NUL byte at offset " +
                std::to_string(nul) + "; expected end of input");
  }
  return doc;
}

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  auto doc = parse_document(text, max_depth);
  if (!doc) {
    return fail(doc.error());
  }
  if (!doc->duplicates.empty()) {
    const std::string& p = doc->duplicates.front();
    return fail("duplicate field `" + pointer_to_path(p) + "`");
  }
  return std::move(doc->value);
}

std::string to_wire(const Json& value) {
  // Indent -1 gives compact text. ensure_ascii false writes non-ASCII as raw UTF-8, and the
  // replace handler substitutes invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_file(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // dump quotes and escapes the string, so a message shows it as JSON, for example string
      // "abc".
      return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Examples: E0 80 80 fails because the second byte is below A0 (overlong), ED A0 80 fails as a
// surrogate, F4 90 80 80 fails as above U+10FFFF, and C3 alone fails as truncated.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;   // bounds of the second byte, narrowed where
    unsigned char high = 0xBF;  // overlong forms, surrogates or > U+10FFFF lie
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) {
        low = 0xA0;
      } else if (c == 0xED) {
        high = 0x9F;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) {
        low = 0x90;
      } else if (c == 0xF4) {
        high = 0x8F;
      }
    } else {
      return false;
    }
    // The length test comes first, so p[1] and later bytes are never read past end.
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
      return false;
    }
    for (std::size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        return false;
      }
    }
    p += length;
  }
  return true;
}

namespace detail {
// Names of numeric types for conversion messages; long long and unsigned long long get their own
// entries beside the fixed-width aliases.
template <>
std::string_view type_name<float>() {
  return "f32";
}
template <>
std::string_view type_name<double>() {
  return "f64";
}
template <>
std::string_view type_name<std::uint8_t>() {
  return "u8";
}
template <>
std::string_view type_name<std::uint16_t>() {
  return "u16";
}
template <>
std::string_view type_name<std::uint32_t>() {
  return "u32";
}
template <>
std::string_view type_name<std::uint64_t>() {
  return "u64";
}
template <>
std::string_view type_name<unsigned long long>() {
  return "u64";
}
template <>
std::string_view type_name<std::int8_t>() {
  return "i8";
}
template <>
std::string_view type_name<std::int16_t>() {
  return "i16";
}
template <>
std::string_view type_name<std::int32_t>() {
  return "i32";
}
template <>
std::string_view type_name<std::int64_t>() {
  return "i64";
}
template <>
std::string_view type_name<long long>() {
  return "i64";
}
}  // namespace detail

namespace {
// One shared empty object that a reader points at after a type fault, so later lookups find
// nothing.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}
}  // namespace

RecordReader::RecordReader(std::shared_ptr<State> state, const Json* value, std::string path)
    : state_(std::move(state)), value_(value), path_(std::move(path)) {}

// The reader keeps pointers into doc, so doc must outlive it and every reader derived from it. A
// non-object root records a fault, and the reader then reads an empty object.
RecordReader::RecordReader(const Document& doc)
    : RecordReader(std::make_shared<State>(), &doc.value, "") {
  state_->duplicates = &doc.duplicates;
  if (!doc.value.is_object()) {
    fail_type(doc.value, "a map");
    value_ = &empty_object();
  }
}

RecordReader::RecordReader(const Json& value)
    : RecordReader(std::make_shared<State>(), &value, "") {
  if (!value.is_object()) {
    fail_type(value, "a map");
    value_ = &empty_object();
  }
}

const std::string& RecordReader::error() const {
  static const std::string none;
  return state_->error ? *state_->error : none;
}

void RecordReader::fail(std::string message) {
  // The first fault wins; later calls return at once.
  if (state_->error) {
    return;
  }
  // Example: path /radio with current key baud puts "radio.baud: " before the message; at the root
  // with no key the message stands alone.
  std::string where = pointer_to_path(path_);
  if (!current_key_.empty()) {
    where += where.empty() ? "" : ".";
    where += current_key_;
  }
  state_->error = where.empty() ? std::move(message) : where + ": " + message;
}

void RecordReader::fail_type(const Json& v, std::string_view expected) {
  fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

bool RecordReader::has(std::string_view key) const {
  auto it = value_->find(key);
  return it != value_->end() && !it->is_null();
}

const Json* RecordReader::member(std::string_view key, bool required) {
  if (!ok()) {
    return nullptr;
  }
  // Cleared so that a missing or duplicate message is not also prefixed with the previous member's
  // key.
  current_key_ = {};
  if (state_->duplicates != nullptr) {
    std::string pointer = path_ + "/";
    for (char c : key) {
      pointer += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    for (const auto& d : *state_->duplicates) {
      if (d == pointer) {
        fail("duplicate field `" + std::string(key) + "`");
        return nullptr;
      }
    }
  }
  auto it = value_->find(key);
  if (it == value_->end()) {
    if (required) {
      fail("missing field `" + std::string(key) + "`");
    }
    return nullptr;
  }
  return &*it;
}

// A null member also fails as missing. The returned reader points at the shared empty object with
// this reader's path, so reads on it do nothing.
RecordReader RecordReader::object(std::string_view key) {
  auto r = optional_object(key);
  if (!r) {
    if (ok()) {
      fail("missing field `" + std::string(key) + "`");
    }
    return RecordReader(state_, &empty_object(), path_);
  }
  return std::move(*r);
}

std::optional<RecordReader> RecordReader::optional_object(std::string_view key) {
  const Json* v = member(key, false);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  std::string path = path_ + "/" + std::string(key);
  if (!v->is_object()) {
    // Set so the message names the member: reading radio from the root when it holds 5 gives
    // "radio: invalid type: integer `5`, expected a map".
    current_key_ = key;
    fail_type(*v, "a map");
    return RecordReader(state_, &empty_object(), path);
  }
  return RecordReader(state_, v, std::move(path));
}

// Stops at the first element that is not an object and returns nothing. A string "x" at index 2 of
// entries fails as "entries.2: invalid type: string "x", expected a map".
std::vector<RecordReader> RecordReader::read_array(const Json& array, std::string_view key) {
  std::vector<RecordReader> out;
  std::string base = path_ + (key.empty() ? "" : "/" + std::string(key));
  for (std::size_t i = 0; i < array.size(); ++i) {
    std::string path = base + "/" + std::to_string(i);
    if (!array[i].is_object()) {
      RecordReader element(state_, &empty_object(), path);
      element.fail_type(array[i], "a map");
      return {};
    }
    out.push_back(RecordReader(state_, &array[i], std::move(path)));
  }
  return out;
}

std::vector<RecordReader> RecordReader::objects(std::string_view key) {
  const Json* v = member(key, true);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_array()) {
    current_key_ = key;
    fail_type(*v, "a sequence");
    return {};
  }
  return read_array(*v, key);
}

std::optional<std::vector<RecordReader>> RecordReader::optional_objects(std::string_view key) {
  const Json* v = member(key, false);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  if (!v->is_array()) {
    current_key_ = key;
    fail_type(*v, "a sequence");
    // Returns an empty vector, not nullopt, so a caller that only tests for presence must still
    // check ok().
    return std::vector<RecordReader>{};
  }
  return read_array(*v, key);
}

// The root gets its own State, so the elements share one fault slot and doc's duplicate list, and
// doc must outlive them.
Result<std::vector<RecordReader>> RecordReader::array_of(const Document& doc) {
  auto state = std::make_shared<State>();
  state->duplicates = &doc.duplicates;
  RecordReader root(state, &doc.value, "");
  if (!doc.value.is_array()) {
    root.fail_type(doc.value, "a sequence");
    // Qualified because inside the class an unqualified fail would find the member function.
    return tarnwick::fail(root.error());
  }
  auto elements = root.read_array(doc.value, "");
  if (!root.ok()) {
    return tarnwick::fail(root.error());
  }
  return elements;
}

}  // namespace tarnwick::json
