/*
 * Exercises the JSON forms of overlay layers, their sources, anchors and keyframes. Text is read
 * into structs through the strict reader, written into a project object and read back, which must
 * give equal layers. A table of bad inputs fixes the message for each refusal. The last test
 * covers the separate readers used for metadata, which accept some forms that the strict path
 * turns down.
 */
#include "core/overlay_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;
using Layers = std::vector<OverlayLayerConfig>;

TEST(OverlayConfig, ReadsLayersWithDefaultsAndWritesAllEightMembers) {
  // The first layer is an object with just its required members. The other two are arrays, where
  // position decides the member: id, source, anchor, keyframes, fixed_size, anchor_at,
  // anchor_margin_norm, anchor_size. The second stops after six and takes defaults for the rest.
  auto got = read_text<Layers>(R"([
      {"id": "o1", "source": {"type": "image", "path": "logo.png"}, "anchor": "sticky", "keyframes": []},
      ["o2", {"path": "clip.mp4", "type": "video"}, {"relative": null}, [[3, null, null, null, 100]], true, [0.5, 1]],
      ["o3", ["video", "clip.mp4", "loop"], "relative", [{"frame": 0, "transition_ms": 300, "opacity": null,
        "rect": [0.1, 0.2, 0.3, 0.4], "z": 2}], false, [0, 0], [0.1, 0.2], 0.25]])");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  // The expected value leaves out the anchor because the struct starts as sticky, yet the reader
  // still demands one, as the first refusal below shows.
  EXPECT_EQ((*got)[0], (OverlayLayerConfig{.id = "o1", .source = {OverlaySource::Image{"logo.png"}}}));
  // A video without on_end holds. The keyframe array runs frame, opacity, rect, z, transition_ms,
  // so [3, null, null, null, 100] sets just the first and last.
  EXPECT_EQ((*got)[1], (OverlayLayerConfig{.id = "o2",
                                           .source = {OverlaySource::Video{"clip.mp4", VideoOnEnd::hold}},
                                           .anchor = OverlayAnchor::relative,
                                           .keyframes = {{.frame = 3, .transition_ms = 100}},
                                           .fixed_size = true,
                                           .anchor_at = {0.5, 1.0}}));
  EXPECT_EQ((*got)[2].source, (OverlaySource{OverlaySource::Video{"clip.mp4", VideoOnEnd::loop}}));
  // The integer 2 given for z is accepted and becomes the double 2.0.
  EXPECT_EQ((*got)[2].keyframes[0],
            (OverlayKeyframeConfig{0, std::nullopt, NormalizedRect{0.1, 0.2, 0.3, 0.4}, 2.0, 300}));
  EXPECT_EQ((*got)[2].anchor_margin_norm, (std::array<double, 2>{0.1, 0.2}));
  EXPECT_EQ((*got)[2].anchor_size, 0.25);

  JsonValue project = JsonValue::object();
  // The writer adds an "overlays" member to the object it is handed, so a project can collect
  // other members beside it.
  serialize_overlay_layers({(*got)[0], (*got)[1]}, project);
  // Layers write their defaults in full, while keyframes leave out unset members: the second
  // layer's keyframe keeps just frame and transition_ms. Keys are sorted here, unlike in the
  // metadata line checked at the end.
  EXPECT_EQ(to_json_text(project),
            R"({"overlays":[{"anchor":"sticky","anchor_at":[0.0,0.0],"anchor_margin_norm":[0.0,0.0],)"
            R"("anchor_size":0.0,"fixed_size":false,"id":"o1","keyframes":[],)"
            R"("source":{"path":"logo.png","type":"image"}},)"
            R"({"anchor":"relative","anchor_at":[0.5,1.0],"anchor_margin_norm":[0.0,0.0],"anchor_size":0.0,)"
            R"("fixed_size":true,"id":"o2","keyframes":[{"frame":3,"transition_ms":100}],)"
            R"("source":{"on_end":"hold","path":"clip.mp4","type":"video"}}]})");
  // The reader takes the array itself, not the project around it, so the member is looked up
  // first.
  auto back = deserialize_overlay_layers(*project.find("overlays"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, (Layers{(*got)[0], (*got)[1]}));

  // A metadata line writes the source with "type" first.
  EXPECT_EQ(to_json_line((*got)[2].source), R"({"type":"video","path":"clip.mp4","on_end":"loop"})");
}

TEST(OverlayConfig, RefusesWithTheReaderTexts) {
  // Builds a valid one-layer text and appends extra members after the keyframes, so the argument
  // must start with a comma. With an empty argument, the first "[]" in the text is the keyframes
  // value, which two cases swap for a bad keyframe.
  auto layer = [](std::string members) {
    return R"([{"id": "o", "source": {"type": "image", "path": "a.png"}, "anchor": "sticky", "keyframes": [])" +
           members + "}]";
  };
  // Defaults apply to absent members, not to null ones: a null fixed_size, anchor_size or on_end
  // is refused. In array form a source's tag is taken off before counting, so ["image"] has length
  // 0 and ["video", "c", "hold", 1] has length 3. A keyframe array needs five elements, nulls
  // included, while a keyframe object may leave out optional members.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"id": "o1", "source": {"type": "image", "path": "a"}, "keyframes": []}])", "missing field `anchor`"},
      {layer(R"(, "fixed_size": null)"), "invalid type: null, expected a boolean"},
      {layer(R"(, "anchor_at": [0.5])"), "invalid length 1, expected an array of length 2"},
      {layer(R"(, "anchor_at": [0.5, 0.5, 0.5])"), "invalid length 3, expected fewer elements in array"},
      {layer(R"(, "anchor_margin_norm": null)"), "invalid type: null, expected an array of length 2"},
      {layer(R"(, "anchor_size": null)"), "invalid type: null, expected f64"},
      {R"([["o1", {"type": "image", "path": "a.png"}, "relative"]])",
       "invalid length 3, expected struct OverlayLayerConfig with 8 elements"},
      {R"([["o1", ["image", "a.png"], "relative", [], false, [0, 0], [0, 0], 0, 1]])",
       "invalid length 9, expected fewer elements in array"},
      {R"([{"id": "o", "source": {"type": "video", "path": "c.mp4", "on_end": null}, "anchor": "sticky",
          "keyframes": []}])", "invalid type: null, expected string or map"},
      {R"([{"id": "o", "source": ["image"], "anchor": "sticky", "keyframes": []}])",
       "invalid length 0, expected struct variant OverlaySource::Image with 1 element"},
      {R"([{"id": "o", "source": ["image", "a.png", "b.png"], "anchor": "sticky", "keyframes": []}])",
       "invalid length 2, expected 1 element in sequence"},
      {R"([{"id": "o", "source": ["video"], "anchor": "sticky", "keyframes": []}])",
       "invalid length 0, expected struct variant OverlaySource::Video with 2 elements"},
      {R"([{"id": "o", "source": ["video", "c", "hold", 1], "anchor": "sticky", "keyframes": []}])",
       "invalid length 3, expected 2 elements in sequence"},
      {R"([{"id": "o", "source": {"type": "gif", "path": "a.gif"}, "anchor": "sticky", "keyframes": []}])",
       "unknown variant `gif`, expected `image` or `video`"},
      {R"([{"id": "o", "source": {"path": "a.gif"}, "anchor": "sticky", "keyframes": []}])", "missing field `type`"},
      {R"([{"id": "o", "source": {"type": 1, "path": "c.mp4"}, "anchor": "sticky", "keyframes": []}])",
       "invalid type: integer `1`, expected variant identifier"},
      {R"([{"id": "o", "source": "a.png", "anchor": "sticky", "keyframes": []}])",
       "invalid type: string \"a.png\", expected internally tagged enum OverlaySource"},
      {R"([{"id": "o", "source": {"type": "image", "path": "a"}, "anchor": "Sticky", "keyframes": []}])",
       "unknown variant `Sticky`, expected `sticky` or `relative`"},
      {R"([{"id": "o", "source": {"type": "image", "path": "a"}, "anchor": {"relative": {}}, "keyframes": []}])",
       "invalid type: map, expected unit"},
      {R"([{"id": "o", "source": {"type": "video", "path": "a", "on_end": "stop"}, "anchor": "sticky",
          "keyframes": []}])", "unknown variant `stop`, expected one of `hold`, `loop`, `hide`"},
      {layer("").replace(layer("").find("[]"), 2, "[[0, null, null, 0]]"),
       "invalid length 4, expected struct OverlayKeyframeConfig with 5 elements"},
      {layer("").replace(layer("").find("[]"), 2, R"([{"transition_ms": 0}])"), "missing field `frame`"},
      {R"([1])", "invalid type: integer `1`, expected struct OverlayLayerConfig"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<Layers>(text), want) << text;
}

TEST(OverlayConfig, MetadataReadersAcceptTheCollectedForms) {
  // The parse result is dereferenced without a check, so the literals passed in must be valid
  // JSON.
  auto value = [](const char* text) { return *parse_json(text); };
  // Here the type may be a variant's position, and 1 selects video. The strict reader above
  // refuses an integer type.
  auto src = deserialize_overlay_source_content(value(R"({"type": 1, "path": "clip.mp4"})"));
  ASSERT_TRUE(src) << src.error().text();
  EXPECT_EQ(*src, (OverlaySource{OverlaySource::Video{"clip.mp4", VideoOnEnd::hold}}));
  // There are two source kinds, so 0 and 1 are the valid positions and 2 is the first one past the
  // end.
  EXPECT_EQ(deserialize_overlay_source_content(value(R"({"type": 2, "path": "a"})")).error().text(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // An empty object is accepted as the payload of a variant without data. The strict anchor reader
  // refuses the same text and wants null there.
  EXPECT_EQ(deserialize_overlay_anchor_content(value(R"({"relative": {}})")), OverlayAnchor::relative);
  EXPECT_EQ(deserialize_video_on_end_content(value(R"({"loop": {}})")), VideoOnEnd::loop);
  // Within a source, on_end takes the empty-object form even through the ordinary source reader,
  // so a source is looser about it than an anchor is about its own payload.
  auto video = deserialize_overlay_source(value(R"({"type": "video", "path": "c", "on_end": {"loop": {}}})"));
  ASSERT_TRUE(video) << video.error().text();
  EXPECT_EQ(std::get<OverlaySource::Video>(video->kind).on_end, VideoOnEnd::loop);
  EXPECT_EQ(deserialize_overlay_anchor(value(R"({"relative": null})")), OverlayAnchor::relative);
}

}  // namespace
}  // namespace tapeloom
