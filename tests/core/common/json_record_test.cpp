/*
 * Tests a JSON layer that parses text into a document, reads records from it through RecordReader,
 * and writes JSON back in a compact wire form and an indented file form. Reading follows one
 * pattern: parse_document, wrap the document in a RecordReader, call its typed getters for each
 * member, then check ok() once and report error(). The getters hand back a value even when a
 * member is faulty, so a caller can read every member unconditionally and only the final ok()
 * decides. Error texts are compared word for word, including the member-name prefix a reader puts
 * before a type or value fault.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

namespace tarnwick::json {
namespace {

struct Sample {
  std::string name;
  double lat = 0;
  std::uint8_t address = 0;
  std::optional<std::int64_t> offset;
  std::vector<std::uint64_t> ids;
};

// Every member is read before the reader is checked, so a fault in an early member still lets the
// later calls run, and the Result carries only the reader's error text. Unknown members such as
// `comment` are ignored because nothing asks for them.
Result<Sample> read_sample(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) {
    return fail(doc.error());
  }
  RecordReader r(*doc);
  Sample s;
  s.name = r.required<std::string>("name");
  s.lat = r.required<double>("lat");
  // optional_or returns the default when the member is absent; 162 is the value the first test
  // expects back.
  s.address = r.optional_or<std::uint8_t>("address", 162);
  // optional gives an empty optional both for an absent member and for an explicit null, as the
  // `"offset":null` input shows.
  s.offset = r.optional<std::int64_t>("offset");
  s.ids = r.optional_or<std::vector<std::uint64_t>>("ids", {});
  if (!r.ok()) {
    return fail(r.error());
  }
  return s;
}

TEST(JsonRecord, ReadsMembersWithDefaultsAndSkipsUnknown) {
  auto s = read_sample(R"( {"name":"A","lat":5,"comment":"x","ids":[3,1,3],"offset":null} )");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "A");
  EXPECT_EQ(s->lat, 5.0);  // an integer is accepted where a float is expected
  // The input has no `address`, so the 162 default comes through.
  EXPECT_EQ(s->address, 162);
  EXPECT_FALSE(s->offset);
  // Array elements keep their order and their repeats exactly as written.
  EXPECT_EQ(s->ids, (std::vector<std::uint64_t>{3, 1, 3}));
}

TEST(JsonRecord, RefusesFaultsWithTheirDescription) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text holds one fault. Missing and duplicate members are reported without a prefix, while
  // type and range faults are prefixed with the member name. Both 256 and -1 fall outside u8's 0
  // to 255, and 1.5 is refused as a type rather than rounded. A fault inside an array is prefixed
  // with the array's name, with no element index.
  const Case cases[] = {
      {R"({"lat":1})", "missing field `name`"},
      {R"({"name":"A","name":"B","lat":1})", "duplicate field `name`"},
      {R"({"name":"A","lat":"1"})", "lat: invalid type: string \"1\", expected f64"},
      {R"({"name":"A","lat":1,"address":256})",
       "address: invalid value: integer `256`, expected u8"},
      {R"({"name":"A","lat":1,"address":-1})", "address: invalid value: integer `-1`, expected u8"},
      {R"({"name":"A","lat":1,"address":1.5})",
       "address: invalid type: floating point `1.5`, expected u8"},
      {R"({"name":"A","lat":1,"ids":[1,"2"]})", "ids: invalid type: string \"2\", expected u64"},
      {R"([1,2])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, ParseRefusesTrailingTextAndDeepNesting) {
  // Whitespace after the single value is allowed, but any other trailing text, a second value or
  // empty input is refused.
  EXPECT_TRUE(parse_document("{} \n\t"));
  EXPECT_FALSE(parse_document("{} x"));
  EXPECT_FALSE(parse_document("{}{}"));
  EXPECT_FALSE(parse_document(""));
  // The reader itself stops at a NUL byte; what follows must still count.
  using namespace std::string_view_literals;
  // Offset 3 is the NUL's position after `{} `, so the trailing NUL is reported as unexpected
  // input rather than taken as the end of the text.
  EXPECT_EQ(parse_document("{} \0 x"sv).error(),
            "syntax error while parsing value - unexpected NUL byte at offset 3; expected end of "
            "input");
  EXPECT_FALSE(parse_document("{}\0"sv));
  EXPECT_FALSE(parse_document("\0{}"sv));
  EXPECT_FALSE(parse_document("\"a\0b\""sv));
  // 100,000 opening brackets pass the nesting limit long before the input runs out, so the refusal
  // names the 128-level limit rather than the unclosed brackets.
  std::string deep(100000, '[');
  auto r = parse_document(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nesting deeper than 128 levels");
  // 100 levels stays under the limit and parses.
  EXPECT_TRUE(parse_document(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonRecord, DuplicatesAreRefusedOnlyWhereTheyAreRead) {
  // parse_document keeps duplicate keys, and only a reader that asks for a duplicated key reports
  // it, so `x` with its two `b` keys passes.
  auto doc = parse_document(R"({"args":{"a":1,"a":2},"x":{"b":1,"b":2}})");
  ASSERT_TRUE(doc);
  RecordReader root(*doc);
  // Faults from the child reader land in the root's error with an `args` prefix, so one ok() check
  // on the root covers nested reads.
  RecordReader args = root.object("args");
  EXPECT_TRUE(root.ok());
  args.required<int>("a");
  EXPECT_EQ(root.error(), "args: duplicate field `a`");
  // parse_strict refuses duplicates anywhere in the text, even in members nothing reads.
  EXPECT_FALSE(parse_strict(R"({"x":{"b":1,"b":2}})"));
}

TEST(JsonRecord, EnumerationsMatchExactly) {
  enum class Kind { brantle, g5500 };
  for (auto [text, ok] : {std::pair{R"({"kind":"g5500"})", true}, {R"({"kind":"G5500"})", false}}) {
    auto doc = parse_document(text);
    RecordReader r(*doc);
    // The table maps exact strings to values. `G5500` differs only in case and is refused, and the
    // error lists every accepted name.
    auto k = r.optional_enum<Kind>("kind", {{"brantle", Kind::brantle}, {"g5500", Kind::g5500}});
    EXPECT_EQ(r.ok(), ok) << text;
    if (ok) {
      EXPECT_EQ(k, Kind::g5500);
    } else {
      EXPECT_EQ(r.error(), "kind: unknown variant `G5500`, expected one of `brantle`, `g5500`");
    }
  }
}

TEST(JsonRecord, WrittenForms) {
  // Json keeps its keys sorted, so to_wire writes a, b, c. NaN becomes null, and 1.0 keeps its
  // fraction while the integer 80 does not.
  Json wire = {{"ok", true}, {"id", "1"}, {"result", {{"b", 1.0}, {"a", NAN}, {"c", 80}}}};
  EXPECT_EQ(to_wire(wire), R"({"id":"1","ok":true,"result":{"a":null,"b":1.0,"c":80}})");
  // OrderedJson keeps insertion order, and to_file indents by two spaces with a space after each
  // colon.
  OrderedJson file = {{"name", "X"},
                      {"lat_deg", 80.0},
                      {"ids", OrderedJson::array()},
                      {"alt", 0.1},
                      {"none", nullptr}};
  EXPECT_EQ(to_file(file),
            "{\n  \"name\": \"X\",\n  \"lat_deg\": 80.0,\n  \"ids\": [],\n  \"alt\": 0.1,\n"
            "  \"none\": null\n}");
}

TEST(JsonRecord, DefaultedMembersRefuseNull) {
  enum class Kind { brantle, g5500 };
  struct Case {
    const char* text;
    const char* error;  // empty when the record reads
  };
  // The duplicate fault carries no member prefix, like the one read_sample reports.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"flag":true,"kind":"g5500","names":["a"]})", ""},
      {R"({"flag":null})", "flag: invalid type: null, expected a boolean"},
      {R"({"kind":null})", "kind: invalid type: null, expected a string"},
      {R"({"kind":"G5500"})", "kind: unknown variant `G5500`, expected one of `brantle`, `g5500`"},
      {R"({"names":null})", "names: invalid type: null, expected a sequence"},
      {R"({"flag":true,"flag":true})", "duplicate field `flag`"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    RecordReader r(*doc);
    // defaulted returns the default only when the member is absent. An explicit null is a type
    // fault here, unlike optional in read_sample.
    bool flag = r.defaulted<bool>("flag", false);
    Kind kind = r.defaulted_enum("kind", Kind::brantle,
                                 {{"brantle", Kind::brantle}, {"g5500", Kind::g5500}});
    auto names = r.defaulted<std::vector<std::string>>("names", {"default"});
    // An empty expected text stands for a record that reads, and r.error() is consulted only when
    // ok() is false.
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.text;
    if (r.ok() && std::string_view(c.text) == "{}") {
      EXPECT_FALSE(flag);
      EXPECT_EQ(kind, Kind::brantle);
      EXPECT_EQ(names, std::vector<std::string>{"default"});
    } else if (r.ok()) {
      EXPECT_TRUE(flag);
      EXPECT_EQ(kind, Kind::g5500);
      EXPECT_EQ(names, std::vector<std::string>{"a"});
    }
  }
}

TEST(JsonRecord, ArrayOfRefusesAnElementThatIsNotARecord) {
  auto doc = parse_document(R"([{"a":1}, 2])");
  ASSERT_TRUE(doc);
  // array_of builds one reader per element and refuses the whole array when an element is not an
  // object, prefixing the error with its zero-based index, here 1.
  auto readers = RecordReader::array_of(*doc);
  ASSERT_FALSE(readers);
  EXPECT_EQ(readers.error(), "1: invalid type: integer `2`, expected a map");
  auto empty = parse_document("[]");
  // An empty array succeeds with no readers.
  ASSERT_TRUE(RecordReader::array_of(*empty));
  EXPECT_TRUE(RecordReader::array_of(*empty)->empty());
}

TEST(JsonRecord, Utf8Validation) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x9B\xB0 \xEF\xBB\xBF", true},
      {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // the last of each length
      {"\x80", false},                                     // a lone continuation byte
      {"\xC0\xAF", false},                                 // overlong '/'
      {"\xC1\xBF", false},                                 // overlong
      {"\xE0\x80\xAF", false},                             // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},                         // overlong, four bytes
      {"\xED\xA0\x80", false},                             // a surrogate
      {"\xF4\x90\x80\x80", false},                         // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},  // a bad continuation
      {"\xF0\x9F\x9B(", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace tarnwick::json
