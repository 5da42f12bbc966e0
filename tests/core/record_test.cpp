// A small record family declared only by member tables, read in both forms
// and modes and written back.
#include "core/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/tagged.hpp"

namespace tapeloom {
namespace {

enum class Theme { light, dark };

// Has one member for each way a member can be declared, so a single type exercises every rule for
// missing, null and cut-off values.
struct Section {
  std::uint32_t width = 0;                  // required
  // May be missing from an object, but in an array its place must be filled, if only with null.
  std::optional<double> scale;              // optional
  std::string label = "plain";              // defaulted (in-class)
  // Differs from scale in the array form: this one may be cut off at the end.
  std::optional<Theme> theme;               // optional, default unset
  // The in-class 0 and the table's 12 differ on purpose of the check: a missing margin must read
  // as 12, which proves that the table's value is used.
  std::uint32_t margin = 0;                 // default_to(12)
  friend bool operator==(const Section&, const Section&) = default;
};

struct Solid {
  std::string color;
  friend bool operator==(const Solid&, const Solid&) = default;
};
// With two members, one required and one not, it shows which of them an error is about; Solid,
// with one, covers the singular "1 element" in the texts.
struct Image {
  std::string path;
  std::optional<NormalizedRect> crop;
  friend bool operator==(const Image&, const Image&) = default;
};
// Has no members and no member table; the tag alone is enough to read and write it.
struct Cleared {
  friend bool operator==(const Cleared&, const Cleared&) = default;
};
using Fill = std::variant<Solid, Image, Cleared>;

// A record holding a tagged record, as a metadata line holds an overlay source.
struct Holder {
  // Has no default in the table, so it must be present, while themes may be left out of the texts
  // below.
  Fill fill;
  std::vector<Theme> themes;
  friend bool operator==(const Holder&, const Holder&) = default;
};

using Preset = std::variant<Theme, Section>;

}  // namespace

// The unnamed namespace is closed for these specializations because a template can only be
// specialized in a namespace that encloses it. The types above stay visible here.
template <>
struct EnumTraits<Theme> {
  // The order must follow the enumerators, since a name's position stands for the value: "dark" at
  // index 1 is Theme::dark. Names match by exact case, so "Dark" is refused.
  static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};
template <>
struct RecordTraits<Section> {
  // The table is built on the first call and shared by later ones. Its order is part of the
  // format: arrays are read by it and lines are written by it, so moving an entry changes both.
  static const RecordSpec<Section>& spec() {
    static const RecordSpec<Section> s{"Section",
                                       {
                                           member("width", &Section::width),
                                           member("scale", &Section::scale, Sort::optional),
                                           member("label", &Section::label, Sort::defaulted),
                                           member("theme", &Section::theme, Sort::optional_default_unset),
                                           member("margin", &Section::margin, default_to(12u)),
                                       }};
    return s;
  }
};
template <>
struct RecordTraits<Solid> {
  static const RecordSpec<Solid>& spec() {
    static const RecordSpec<Solid> s{"Solid", {member("color", &Solid::color)}};
    return s;
  }
};
template <>
struct RecordTraits<Image> {
  // Since crop is unset by default, an image object with nothing but a path is complete.
  static const RecordSpec<Image>& spec() {
    static const RecordSpec<Image> s{"Image",
                                     {
                                         member("path", &Image::path),
                                         member("crop", &Image::crop, Sort::optional_default_unset),
                                     }};
    return s;
  }
};
template <>
struct TaggedTraits<Fill> {
  static constexpr std::string_view name = "Fill";
  // The order must match the alternatives of the variant, because a kind can also be given by its
  // index: 1 is "image" and therefore Image.
  static constexpr std::array<std::string_view, 3> tags{"solid", "image", "cleared"};
};
template <>
struct RecordTraits<Holder> {
  static const RecordSpec<Holder>& spec() {
    static const RecordSpec<Holder> s{"Holder",
                                      {
                                          member("fill", &Holder::fill),
                                          member("themes", &Holder::themes, Sort::defaulted),
                                      }};
    return s;
  }
};
// There are no tags to list: the alternative is found by trying to read each one. The name is
// needed for the error text when none fits.
template <>
struct UntaggedTraits<Preset> {
  static constexpr std::string_view name = "Preset";
};

namespace {

// Bad JSON marks the test as failed but does not stop it; the caller goes on with a default value.
// The message is built only on failure, so error() is not asked of a good result.
JsonValue parse(std::string_view text) {
  Result<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v) << text << ": " << v.error().chain();
  return v ? *v : JsonValue();
}

// Reads `text` as a T: as a value tree (config path) when `tree`, else as a
// text line whose members keep their order.
template <class T>
Result<T> read_as(std::string_view text, ReadMode mode) {
  JsonValue v = parse(text);
  // Only the tree mode converts. The collected mode keeps the parsed value as it is, including
  // repeated names, which is how a duplicate field can still be noticed.
  if (mode == ReadMode::tree) v = to_value_tree(std::move(v));
  return read_json<T>(v, mode);
}

// Success gives a marker that no expected error text equals, so a case that reads against
// expectation shows up as a plain mismatch.
template <class T>
std::string error_of(std::string_view text, ReadMode mode) {
  Result<T> r = read_as<T>(text, mode);
  return r ? std::string("<read>") : r.error().text();
}

// The same texts must give the same result in both modes.
TEST(Record, ReadsObjectFormWithEverySort) {
  for (ReadMode mode : {ReadMode::tree, ReadMode::collected}) {
    // Unknown members are skipped at any depth, and the missing margin becomes 12.
    Result<Section> s = read_as<Section>(R"({"width": 30, "unknown": {"deep": [1, {"x": null}]}})", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Section{30, std::nullopt, "plain", std::nullopt, 12}));

    // A number too large for a double is harmless in a member that nobody reads. In a declared
    // member the same number is an error, as a later table shows.
    s = read_as<Section>(R"({"width": 30, "huge": 1e400, "deeper": [{"x": -1e999}]})", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Section{30, std::nullopt, "plain", std::nullopt, 12}));

    // The order of the members is free, and the integer 2 is accepted for a floating point member.
    s = read_as<Section>(R"({"margin": 4, "theme": "dark", "label": "x", "scale": 2, "width": 1})", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Section{1, 2.0, "x", Theme::dark, 4}));

    // Null counts as unset for both kinds of optional member. For label, which has a default but
    // is not optional, null is an error.
    s = read_as<Section>(R"({"width": 1, "scale": null, "theme": null})", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->scale, std::nullopt);
    EXPECT_EQ(s->theme, std::nullopt);
  }
}

// In [7, null] the null fills the place of scale, which can't be cut off. Label, theme and margin
// follow it and take their defaults.
TEST(Record, ReadsArrayFormWithCutOffDefaults) {
  for (ReadMode mode : {ReadMode::tree, ReadMode::collected}) {
    Result<Section> s = read_as<Section>(R"([7, null])", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Section{7, std::nullopt, "plain", std::nullopt, 12}));
    s = read_as<Section>(R"([7, 0.5, "l", "light", 3])", mode);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Section{7, 0.5, "l", Theme::light, 3}));
  }
}

TEST(Record, ReportsTheFirstErrorWithItsExactText) {
  struct Case {
    std::string_view text;
    ReadMode mode;
    std::string_view error;
  };
  const ReadMode tree = ReadMode::tree;
  const ReadMode collected = ReadMode::collected;
  // An integer member takes no floating point number, even a whole one: 1e3 is refused as 1000.0.
  // A negative zero has no integer form and arrives as -0.0. The value 4294967296 is one above the
  // largest u32. For short arrays the length names the first required place left empty, 0 for
  // width and 1 for scale; for long ones the wording depends on the mode.
  const Case cases[] = {
      {R"({"scale": 1})", tree, "missing field `width`"},
      {R"({"width": 1, "width": 2})", collected, "duplicate field `width`"},
      {R"({"width": 30.0})", tree, "invalid type: floating point `30.0`, expected u32"},
      {R"({"width": 1e3})", tree, "invalid type: floating point `1000.0`, expected u32"},
      {R"({"width": -1})", tree, "invalid value: integer `-1`, expected u32"},
      {R"({"width": 4294967296})", tree, "invalid value: integer `4294967296`, expected u32"},
      {R"({"width": -0})", tree, "invalid type: floating point `-0.0`, expected u32"},
      {R"({"width": -0})", collected, "invalid type: floating point `-0.0`, expected u32"},
      {R"({"width": 1e400})", tree, "number out of range"},
      {R"({"width": 1, "scale": -1e400})", collected, "number out of range"},
      {R"({"width": 1, "theme": 1e400})", tree, "number out of range"},
      {R"([1, 1e999])", collected, "number out of range"},
      {R"({"width": "30"})", tree, "invalid type: string \"30\", expected u32"},
      {R"({"width": 1, "scale": "a\"b\n"})", tree, "invalid type: string \"a\\\"b\\n\", expected f64"},
      {R"({"width": 1, "label": null})", tree, "invalid type: null, expected a string"},
      {R"({"width": 1, "label": true})", tree, "invalid type: boolean `true`, expected a string"},
      {R"({"width": 1, "theme": "Dark"})", tree, "unknown variant `Dark`, expected `light` or `dark`"},
      {R"({"width": 1, "theme": 3})", tree, "invalid type: integer `3`, expected string or map"},
      {R"({"width": 1, "theme": {}})", tree, "invalid value: map, expected map with a single key"},
      {R"({"width": 1, "theme": {"dark": 1}})", tree, "invalid type: integer `1`, expected unit"},
      {R"({"width": 1, "theme": {"dark": {}}})", tree, "invalid type: map, expected unit"},
      {R"("x")", tree, "invalid type: string \"x\", expected struct Section"},
      {R"(null)", tree, "invalid type: null, expected struct Section"},
      {R"([])", tree, "invalid length 0, expected struct Section with 5 elements"},
      {R"([1])", tree, "invalid length 1, expected struct Section with 5 elements"},
      {R"([1, 2, "l", "dark", 3, 4])", tree, "invalid length 6, expected fewer elements in array"},
      {R"([1, 2, "l", "dark", 3, 4])", collected, "invalid length 6, expected 5 elements in sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of<Section>(c.text, c.mode), c.error) << c.text;
  }
}

// An enumeration may also be an object with its name as the single key. The tree mode wants null
// as the value and refuses an empty object, as the table above shows; the collected mode accepts
// the empty object.
TEST(Record, EnumerationObjectFormDependsOnMode) {
  Result<Section> s = read_as<Section>(R"({"width": 1, "theme": {"dark": null}})", ReadMode::tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->theme, Theme::dark);
  s = read_as<Section>(R"({"width": 1, "theme": {"dark": {}}})", ReadMode::collected);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->theme, Theme::dark);
}

// A tree sorts its members by name, while a line keeps the order of the member table. Unset
// members are left out of both, but a member that equals its default is still written, as margin
// 12 shows.
TEST(Record, WritesTreeAndTextAndReadsThemBack) {
  const Section full{3, 0.25, "l", Theme::dark, 9};
  const Section sparse{3, std::nullopt, "plain", std::nullopt, 12};
  EXPECT_EQ(to_json_text(to_json_tree(full)), R"({"label":"l","margin":9,"scale":0.25,"theme":"dark","width":3})");
  EXPECT_EQ(to_json_line(full), R"({"width":3,"scale":0.25,"label":"l","theme":"dark","margin":9})");
  EXPECT_EQ(to_json_line(sparse), R"({"width":3,"label":"plain","margin":12})");
  for (const Section& s : {full, sparse}) {
    // Leaving out unset members loses nothing, because a missing scale or theme reads as unset
    // again.
    EXPECT_EQ(read_json<Section>(to_json_tree(s)), s);
    EXPECT_EQ(read_json_text<Section>(to_json_line(s)), s);
  }
}

TEST(Scalars, WidthsAndFixedArrays) {
  EXPECT_EQ(read_json<float>(JsonValue(0.1)), 0.1f);
  EXPECT_EQ(read_json<double>(JsonValue(30)), 30.0);
  // The tree holds a float widened to double and shows the extra digits. The line writes the
  // shortest digits that identify the float, so the same value has two spellings.
  EXPECT_EQ(to_json_text(to_json_tree(0.8f)), "0.800000011920929");
  EXPECT_EQ(to_json_line(0.8f), "0.8");
  EXPECT_EQ(to_json_line(std::array<std::uint8_t, 4>{255, 0, 0, 255}), "[255,0,0,255]");
  // JSON has no NaN, so null takes its place. Such a value does not survive a round trip as a
  // number.
  EXPECT_EQ(to_json_line(std::array<double, 2>{0.5, std::nan("")}), "[0.5,null]");

  struct Case {
    std::string_view text;
    ReadMode mode;
    std::string_view error;
  };
  // An array that is too short gives its own length, and one that is too long is worded by mode,
  // as with records. The value 256 is one above the largest u8.
  const Case cases[] = {
      {"[1, 2, 3]", ReadMode::tree, "invalid length 3, expected an array of length 4"},
      {"[1, 2, 3, 4, 5]", ReadMode::tree, "invalid length 5, expected fewer elements in array"},
      {"[1, 2, 3, 4, 5]", ReadMode::collected, "invalid length 5, expected 4 elements in sequence"},
      {"[1, 2, 3, 256]", ReadMode::tree, "invalid value: integer `256`, expected u8"},
      {R"({"r": 1})", ReadMode::tree, "invalid type: map, expected an array of length 4"},
  };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  for (const Case& c : cases) EXPECT_EQ((error_of<std::array<std::uint8_t, 4>>(c.text, c.mode)), c.error) << c.text;
  EXPECT_EQ(error_of<std::vector<std::string>>(R"({"a": 1})", ReadMode::tree),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(error_of<std::vector<std::string>>(R"(["a", 1])", ReadMode::tree),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of<bool>("1", ReadMode::tree), "invalid type: integer `1`, expected a boolean");
  // The largest u64 still reads as an integer. One more no longer fits, becomes a floating point
  // number with rounded digits, and is refused for its type rather than its range.
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551615", ReadMode::tree), "<read>");
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616", ReadMode::tree),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(error_of<double>(R"("1")", ReadMode::tree), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(error_of<float>("[]", ReadMode::tree), "invalid type: sequence, expected f32");
}

// In an object the tag may stand at any place; in an array it has to come first, followed by the
// members in table order.
TEST(Tagged, ReadsObjectAndArrayFormsWithTagAnywhere) {
  for (std::string_view text : {R"({"type": "solid", "color": "#fff"})", R"({"color": "#fff", "type": "solid"})",
                                R"(["solid", "#fff"])"}) {
    for (ReadMode mode : {ReadMode::tree, ReadMode::collected}) {
      Result<Fill> f = read_as<Fill>(text, mode);
      ASSERT_TRUE(f) << text << ": " << f.error().text();
      EXPECT_EQ(*f, Fill(Solid{"#fff"}));
    }
  }
  // A kind without members still ignores what it does not know.
  Result<Fill> f = read_as<Fill>(R"({"type": "cleared", "extra": 1})", ReadMode::tree);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, Fill(Cleared{}));
}

TEST(Tagged, ReportsTagAndBodyErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Lengths in array form count only what follows the tag: ["image"] has length 0, and ["solid",
  // "a", "b"] has length 2 where 1 is expected. The tag itself must be a string here; a kind index
  // is refused at the top level.
  const Case cases[] = {
      {R"({"color": "#fff"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type": "solid", "type": "solid", "color": "x"})", "duplicate field `type`"},
      {R"({"type": 1, "color": "x"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type": "Solid"})", "unknown variant `Solid`, expected one of `solid`, `image`, `cleared`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Fill"},
      {R"({"type": "image"})", "missing field `path`"},
      {R"(["image"])", "invalid length 0, expected struct variant Fill::Image with 2 elements"},
      {R"(["solid"])", "invalid length 0, expected struct variant Fill::Solid with 1 element"},
      {R"(["solid", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["image", "p", null, 3])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type": "solid", "color": "x", "color": "y"})", "duplicate field `color`"},
  };
  for (const Case& c : cases) {
    Result<Fill> f = read_json_text<Fill>(c.text);  // a line: repeated names kept
    EXPECT_EQ(f ? "<read>" : f.error().text(), c.error) << c.text;
  }
}

TEST(Tagged, NestedInCollectedMembersAcceptsTheKindIndex) {
  // As the kind of a tagged line would read it.
  Result<Holder> h = read_as<Holder>(R"({"fill": {"type": 1, "path": "a.png"}})", ReadMode::collected);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->fill, Fill(Image{"a.png", std::nullopt}));

  // Straight from a value tree only the kind's name reads.
  EXPECT_EQ(error_of<Holder>(R"({"fill": {"type": 1, "path": "a"}})", ReadMode::tree),
            "invalid type: integer `1`, expected variant identifier");
  // Three tags give the indices 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(error_of<Holder>(R"({"fill": {"type": 3}})", ReadMode::collected),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

// The tag leads in a line, so the kind is known before the members. In a tree it is sorted like
// any other name and here comes last, after crop and path.
TEST(Tagged, WritesTypeFirstInLinesAndSortedInTrees) {
  const Fill image = Image{"a.png", NormalizedRect{0, 0.5, 1, 1}};
  EXPECT_EQ(to_json_line(image), R"({"type":"image","path":"a.png","crop":{"x":0.0,"y":0.5,"w":1.0,"h":1.0}})");
  EXPECT_EQ(to_json_text(to_json_tree(image)), R"({"crop":{"h":1.0,"w":1.0,"x":0.0,"y":0.5},"path":"a.png","type":"image"})");
  EXPECT_EQ(to_json_line(Fill(Cleared{})), R"({"type":"cleared"})");
  // Every kind goes through both forms, including the one without members, where the tag is all
  // that is written.
  for (const Fill& f : {image, Fill(Solid{"red"}), Fill(Cleared{})}) {
    EXPECT_EQ(read_json<Fill>(to_json_tree(f)), f);
    EXPECT_EQ(read_json_text<Fill>(to_json_line(f)), f);
  }
}

// A string fits only the enumeration and an object with a width only the record, so the
// alternatives do not compete for these inputs.
TEST(Untagged, TriesEachAlternativeAndHidesWhy) {
  Result<Preset> p = read_as<Preset>(R"("dark")", ReadMode::tree);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Preset(Theme::dark));
  p = read_as<Preset>(R"({"width": 2})", ReadMode::tree);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<Section>(*p).width, 2u);
  // Read directly as a Section, a width of -2 would be reported as an invalid integer. Here that
  // reason is dropped, and one text covers every mismatch.
  for (std::string_view bad : {R"("pink")", R"({"width": -2})", R"(3)"}) {
    EXPECT_EQ(error_of<Preset>(bad, ReadMode::tree), "data did not match any variant of untagged enum Preset") << bad;
  }
  // The value is written bare, with nothing to say which alternative it was; reading has to find
  // that out again from its shape.
  EXPECT_EQ(to_json_line(Preset(Theme::light)), R"("light")");
}

}  // namespace
}  // namespace tapeloom
