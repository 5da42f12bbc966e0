/*
 * Pins how sound manifest entries are read from JSON, as objects or positional arrays, how they
 * are written back, and the exact refusal texts. Text first becomes a JSON value through
 * parse_json, then the entry reader takes that value, so the errors compared here come from the
 * reader and not from the JSON syntax.
 */
#include "core/sfx_manifest.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

// Success gives "<read>", so an input accepted by mistake shows up as an ordinary text mismatch.
std::string content_error(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v);
  auto r = deserialize_sfx_manifest_entry_content(*v);
  return r ? std::string("<read>") : r.error().text();
}

TEST(SfxManifestEntry, ReadsObjectsAndArraysOfSixOrSeven) {
  // Unknown keys such as "extra" are skipped, whole numbers are taken for float fields, and a null
  // type_ms_per_char equals a missing one. Six array elements leave that last field unset; a
  // seventh fills it.
  auto v = parse_json(R"([
      {"verb": "click", "path": "c.wav", "duration_ms": 120, "volume": 1, "variation_pitch": 0.05,
       "variation_gain": 2, "extra": [1]},
      {"verb": "type", "path": "t.wav", "duration_ms": 0, "volume": 0.8, "variation_pitch": 0,
       "variation_gain": 0, "type_ms_per_char": null},
      ["whistle", "w.wav", 5, 0.5, 0, 0],
      ["type", "t.wav", 5, 0.5, 0, 0, 40]])");
  ASSERT_TRUE(v);
  auto got = deserialize_sfx_manifest_entry_content(*v);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0], (SfxManifestEntry{"click", "c.wav", 120, 1.0f, 0.05f, 2.0f, std::nullopt}));
  EXPECT_EQ((*got)[1].type_ms_per_char, std::nullopt);
  EXPECT_EQ((*got)[2], (SfxManifestEntry{"whistle", "w.wav", 5, 0.5f, 0.0f, 0.0f, std::nullopt}));
  EXPECT_EQ((*got)[3].type_ms_per_char, 40u);

  // The writer leaves an unset type_ms_per_char out, and whole floats keep a decimal, so the
  // volume read as 1 is written as 1.0.
  EXPECT_EQ(to_json_line((*got)[0]),
            R"({"verb":"click","path":"c.wav","duration_ms":120,"volume":1.0,"variation_pitch":0.05,)"
            R"("variation_gain":2.0})");
  EXPECT_EQ(to_json_line((*got)[3]),
            R"({"verb":"type","path":"t.wav","duration_ms":5,"volume":0.5,"variation_pitch":0.0,)"
            R"("variation_gain":0.0,"type_ms_per_char":40})");
  EXPECT_EQ(content_error("[]"), "<read>");
}

TEST(SfxManifestEntry, RefusesWithTheReaderTexts) {
  // The first entry lacks both `volume` and `variation_gain`, and the earlier field is named. A
  // repeated key survives parse_json and is reported ahead of the fields still missing. Too short
  // and too long arrays have different texts.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"verb": "k", "path": "p", "duration_ms": 1, "variation_pitch": 0}])", "missing field `volume`"},
      {R"([{"verb": "k", "verb": "k", "path": "p"}])", "duplicate field `verb`"},
      {R"([{"verb": "k", "path": "p", "duration_ms": 1.5, "volume": 1, "variation_pitch": 0, "variation_gain": 0}])",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([{"verb": "k", "path": "p", "duration_ms": -1, "volume": 1, "variation_pitch": 0, "variation_gain": 0}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"verb": "k", "path": "p", "duration_ms": 1, "volume": "1", "variation_pitch": 0, "variation_gain": 0}])",
       "invalid type: string \"1\", expected f32"},
      {R"([["k", "p", 1, 1, 0]])", "invalid length 5, expected struct SfxManifestEntry with 7 elements"},
      {R"([["k", "p", 1, 1, 0, 0, 1, 2]])", "invalid length 8, expected 7 elements in sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct SfxManifestEntry"},
      {R"({"verb": "k"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(content_error(text), want) << text;
}

}  // namespace
}  // namespace tapeloom
