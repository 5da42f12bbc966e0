/*
 * Reads mask layers with their keyframes, writes them into a project object and reads them back.
 * Optional keyframe members stay unset when null or absent and are left out on writing, so a
 * sparse keyframe stays sparse. The second test pins the error text for malformed layers,
 * keyframes and nested values.
 */
#include "core/mask_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;
using Layers = std::vector<MaskLayerConfig>;

TEST(MaskConfig, ReadsSparseKeyframesAndWritesOnlyWhatIsSet) {
  // The three layers cover object form, array form at each level, and an undeclared member,
  // "extra", that the reader skips.
  auto got = read_text<Layers>(R"([
      {"id": "m1", "inverted": false, "keyframes": [{"frame": 30, "transition_ms": 0, "opacity": null}]},
      ["m2", true, [[5, 0.5, [0, 0, 1, 1], [0.1, 0.2, 0.3, 0.4], [255, 0, 0, 128], 2, -3, 4, 1.5, 250]]],
      {"id": "m3", "inverted": true, "keyframes": [], "extra": {"a": [1]}}])");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  // The null opacity compares equal to one that was never set.
  EXPECT_EQ((*got)[0], (MaskLayerConfig{"m1", false, {MaskKeyframeConfig{.frame = 30}}}));
  // The array form lists its ten elements in this order, which the reader depends on: moving a
  // member would change the meaning of such arrays.
  const MaskKeyframeConfig full{
      .frame = 5,
      .opacity = 0.5,
      .rect = NormalizedRect{0, 0, 1, 1},
      .border_radius = std::array<double, 4>{0.1, 0.2, 0.3, 0.4},
      .color = std::array<std::uint8_t, 4>{255, 0, 0, 128},
      .blur = 2.0,
      .distance = -3.0,
      .feather = 4.0,
      .z = 1.5,
      .transition_ms = 250,
  };
  EXPECT_EQ((*got)[1], (MaskLayerConfig{"m2", true, {full}}));
  EXPECT_TRUE((*got)[2].keyframes.empty());

  JsonValue project = JsonValue::object();
  // Adds the layers to the given object under "masks" and leaves the rest of the object to the
  // caller.
  serialize_mask_layers(*got, project);
  // Names come out sorted, unlike the declared order: blur is first and z last. The rect given as
  // an array is written as an object, and whole floats gain ".0". "extra" is gone.
  EXPECT_EQ(to_json_text(project),
            R"({"masks":[{"id":"m1","inverted":false,"keyframes":[{"frame":30,"transition_ms":0}]},)"
            R"({"id":"m2","inverted":true,"keyframes":[{"blur":2.0,"border_radius":[0.1,0.2,0.3,0.4],)"
            R"("color":[255,0,0,128],"distance":-3.0,"feather":4.0,"frame":5,"opacity":0.5,)"
            R"("rect":{"h":1.0,"w":1.0,"x":0.0,"y":0.0},"transition_ms":250,"z":1.5}]},)"
            R"({"id":"m3","inverted":true,"keyframes":[]}]})");
  auto back = deserialize_mask_layers(*project.find("masks"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, *got);

  // An empty list still writes its member, as [].
  JsonValue empty = JsonValue::object();
  serialize_mask_layers({}, empty);
  EXPECT_EQ(to_json_text(empty), R"({"masks":[]})");
}

TEST(MaskConfig, RefusesWithTheReaderTexts) {
  // Wraps the given members in a layer and keyframe that are otherwise complete, so the fault
  // under test is the only one.
  auto kf = [](std::string members) {
    return R"([{"id": "m", "inverted": false, "keyframes": [{"frame": 1, "transition_ms": 0, )" + members + "}]}]";
  };
  // Where several members are missing, the first declared one is named: {"opacity": 1} lacks both
  // frame and transition_ms, and frame is reported. Array keyframes need all ten elements, with
  // null for the unset ones, because the required transition_ms comes last. Nine elements are
  // therefore too few and eleven too many. Color parts must be integers up to 255, so both 256 and
  // 255.0 fail, with different texts.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"id": "m1", "keyframes": []}])", "missing field `inverted`"},
      {R"([{"inverted": true}])", "missing field `id`"},
      {R"([{"id": "m", "inverted": false, "keyframes": [{"frame": 1}]}])", "missing field `transition_ms`"},
      {R"([{"id": "m", "inverted": false, "keyframes": [{"opacity": 1}]}])", "missing field `frame`"},
      {kf(R"("color": [255, 0, 0])"), "invalid length 3, expected an array of length 4"},
      {kf(R"("color": [256, 0, 0, 255])"), "invalid value: integer `256`, expected u8"},
      {kf(R"("color": [255.0, 0, 0, 255])"), "invalid type: floating point `255.0`, expected u8"},
      {kf(R"("border_radius": [0.1, 0.1, 0.1, 0.1, 0.1])"), "invalid length 5, expected fewer elements in array"},
      {kf(R"("border_radius": 0.1)"), "invalid type: floating point `0.1`, expected an array of length 4"},
      {kf(R"("border_radius": [0.1, "a", 0.1, 0.1])"), "invalid type: string \"a\", expected f64"},
      {kf(R"("rect": {"x": 0, "y": 0, "w": 1})"), "missing field `h`"},
      {R"([{"id": "m", "inverted": false, "keyframes": [{"frame": -1, "transition_ms": 0}]}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"id": "m", "inverted": false, "keyframes": [{"frame": 1, "transition_ms": 250.0}]}])",
       "invalid type: floating point `250.0`, expected u32"},
      {R"([["m", false, [[1, null, null, null, null, null, null, null, 0]]]])",
       "invalid length 9, expected struct MaskKeyframeConfig with 10 elements"},
      {R"([["m", false, [[1, null, null, null, null, null, null, null, null, 0, 1]]]])",
       "invalid length 11, expected fewer elements in array"},
      {R"([["m", false]])", "invalid length 2, expected struct MaskLayerConfig with 3 elements"},
      {R"([["m", false, [], 1]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"id": "m", "inverted": "no", "keyframes": []}])", "invalid type: string \"no\", expected a boolean"},
      {R"([{"id": "m", "inverted": false, "keyframes": [3]}])", "invalid type: integer `3`, expected struct MaskKeyframeConfig"},
      {R"({"id": "m"})", "invalid type: map, expected a sequence"},
      {R"(["m"])", "invalid type: string \"m\", expected struct MaskLayerConfig"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<Layers>(text), want) << text;
}

}  // namespace
}  // namespace tapeloom
