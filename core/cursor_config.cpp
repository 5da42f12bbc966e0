/*
 * Ties the cursor settings to their JSON form and turns a preset choice into pictures. Each spec()
 * builds its table of JSON names and struct fields on the first call and hands out the same one
 * afterwards. For drawing, CursorPresetSel::resolve() yields a whole preset, either the custom one
 * or a built-in one from named(), and style() then picks the entry of one cursor style.
 * cursor_style_for() gives that style during a drag.
 */
#include "core/cursor_config.hpp"

#include <memory>

namespace tapeloom {
namespace {

// The `shape` member keeps its three states apart: absent is not given (and
// is left out when written), null is none (written as null).
class SpecShapeField final : public FieldAccess<CursorSpec> {
 public:
  Status read(const JsonValue& v, CursorSpec& spec, ReadMode mode) const override {
    if (v.is_null()) {
      spec.shape = CursorSpecShape::none();
      return {};
    }
    // Reads into a local first, so a bad shape name returns its error and leaves `spec.shape` as
    // it was.
    CursorShape shape{};
    if (Status s = JsonCodec<CursorShape>::read(v, shape, mode); !s) return s;
    spec.shape = CursorSpecShape::of(shape);
    return {};
  }
  void set_default(CursorSpec& spec) const override { spec.shape = CursorSpecShape::not_given(); }
  bool is_set(const CursorSpec& spec) const override {
    return spec.shape.state != CursorSpecShape::State::not_given;
  }
  // Not given and none both come out as a null value here, so only is_set() tells them apart; a
  // writer has to ask it first to leave out an absent member.
  JsonValue to_tree(const CursorSpec& spec) const override {
    if (spec.shape.state != CursorSpecShape::State::shape) return JsonValue();
    return JsonCodec<CursorShape>::to_tree(spec.shape.shape);
  }
  void write_text(std::string& out, const CursorSpec& spec) const override {
    if (spec.shape.state != CursorSpecShape::State::shape) {
      out += "null";
    } else {
      JsonCodec<CursorShape>::write_text(out, spec.shape.shape);
    }
  }
};

}  // namespace

const RecordSpec<Hotspot>& RecordTraits<Hotspot>::spec() {
  static const RecordSpec<Hotspot> s{"Hotspot", {member("x", &Hotspot::x), member("y", &Hotspot::y)}};
  return s;
}

const RecordSpec<CursorSpec>& RecordTraits<CursorSpec>::spec() {
  // `shape` needs its own field access because it has three states, one more than present or
  // absent; the other members are plain optionals.
  static const RecordSpec<CursorSpec> s{
      "CursorSpec",
      {
          Member<CursorSpec>{"shape", Sort::optional_default_unset, false, std::make_shared<SpecShapeField>()},
          member("image", &CursorSpec::image, Sort::optional_default_unset),
          member("hotspot", &CursorSpec::hotspot, Sort::optional_default_unset),
          member("scale", &CursorSpec::scale, Sort::optional_default_unset),
      }};
  return s;
}

const RecordSpec<CursorPresetSpec>& RecordTraits<CursorPresetSpec>::spec() {
  using P = CursorPresetSpec;
  constexpr Sort unset = Sort::optional_default_unset;
  // The JSON name "default" is a C++ keyword, hence the differing field name. That style is a
  // plain member, while the other seven are optionals that may stay unset.
  static const RecordSpec<P> s{"CursorPresetSpec",
                               {
                                   member("default", &P::default_style),
                                   member("typing", &P::typing, unset),
                                   member("pointer", &P::pointer, unset),
                                   member("drag", &P::drag, unset),
                                   member("pan", &P::pan, unset),
                                   member("move", &P::move, unset),
                                   member("fill", &P::fill, unset),
                                   member("open_hand", &P::open_hand, unset),
                               }};
  return s;
}

const RecordSpec<ClickEffectConfig>& RecordTraits<ClickEffectConfig>::spec() {
  using C = ClickEffectConfig;
  static const RecordSpec<C> s{"ClickEffectConfig",
                               {
                                   member("enabled", &C::enabled),
                                   member("type", &C::type),
                                   member("color", &C::color),
                                   member("duration_frames", &C::duration_frames),
                                   member("radius", &C::radius),
                               }};
  return s;
}

const RecordSpec<ScrollIndicatorConfig>& RecordTraits<ScrollIndicatorConfig>::spec() {
  using S = ScrollIndicatorConfig;
  static const RecordSpec<S> s{"ScrollIndicatorConfig",
                               {
                                   member("enabled", &S::enabled),
                                   member("duration_frames", &S::duration_frames),
                                   member("color", &S::color),
                                   member("travel_px", &S::travel_px),
                               }};
  return s;
}

const RecordSpec<CursorConfig>& RecordTraits<CursorConfig>::spec() {
  using C = CursorConfig;
  static const RecordSpec<C> s{"CursorConfig",
                               {
                                   member("visible", &C::visible),
                                   member("smoothing", &C::smoothing),
                                   member("scale", &C::scale),
                                   member("click_effect", &C::click_effect),
                                   member("preset", &C::preset, Sort::optional_default_unset),
                                   member("scroll_indicator", &C::scroll_indicator, Sort::defaulted),
                               }};
  return s;
}

// Arrow and pointer click at a tip on the top edge, all other shapes at their centre. On a picture
// 40 pixels wide the pointer's hotspot lies about 14.3 pixels from the left, a circle's 20.
Hotspot default_hotspot(CursorShape shape) {
  switch (shape) {
    case CursorShape::arrow: return {0.0, 0.0};
    // The tip of the pointing finger in the pointer outline.
    case CursorShape::pointer: return {0.35695652173913045, 0.0};
    default: return {0.5, 0.5};
  }
}

// Maps by name because the numbering differs: DragCursor::pan is 1, but CursorStyle::pan is 4. A
// plain cast would pick the wrong style.
CursorStyle cursor_style_for(DragCursor drag) {
  switch (drag) {
    case DragCursor::drag: return CursorStyle::drag;
    case DragCursor::pan: return CursorStyle::pan;
    case DragCursor::move: return CursorStyle::move;
    case DragCursor::fill: return CursorStyle::fill;
  }
  // Reached only by a value outside the enumerators; without it the function would run off its
  // end.
  return CursorStyle::drag;
}

CursorPresetSpec CursorPresetSpec::named(std::string_view name) {
  // Sets the shape alone; image, hotspot and scale stay unset, so the shape's own default hotspot
  // applies.
  auto shape = [](CursorShape s) { return CursorSpec{.shape = CursorSpecShape::of(s)}; };
  // The comparison is exact and case-sensitive: "Mobile" and "auto" both get the desktop set
  // below. An automatic choice of the touch set therefore has to be made before this call.
  if (name == "mobile") {
    // Touch: typing and pointer fall back to the default circle.
    return {
        .default_style = shape(CursorShape::circle),
        .drag = shape(CursorShape::pressedcircle),
        .pan = shape(CursorShape::pressedcircle),
        .move = shape(CursorShape::pressedcircle),
        .fill = shape(CursorShape::pressedcircle),
        .open_hand = shape(CursorShape::circle),
    };
  }
  return {
      .default_style = shape(CursorShape::arrow),
      .typing = shape(CursorShape::ibeam),
      .pointer = shape(CursorShape::pointer),
      .drag = shape(CursorShape::grabbinghand),
      .pan = shape(CursorShape::grabbinghand),
      .move = shape(CursorShape::plus),
      .fill = shape(CursorShape::fillcross),
      .open_hand = shape(CursorShape::openhand),
  };
}

// The result points into this preset, so it is valid only while the preset lives and the style is
// not reset. Null means unset, and the caller falls back to the default style. A style whose shape
// is none still gives a non-null spec, which keeps "draw nothing" apart from "not set".
const CursorSpec* CursorPresetSpec::style(CursorStyle s) const {
  // Takes the optional by reference; a copy would leave the returned pointer dangling.
  auto get = [](const std::optional<CursorSpec>& o) { return o ? &*o : nullptr; };
  switch (s) {
    case CursorStyle::default_style: return &default_style;
    case CursorStyle::typing: return get(typing);
    case CursorStyle::pointer: return get(pointer);
    case CursorStyle::drag: return get(drag);
    case CursorStyle::pan: return get(pan);
    case CursorStyle::move: return get(move);
    case CursorStyle::fill: return get(fill);
    case CursorStyle::open_hand: return get(open_hand);
  }
  return &default_style;
}

// Returns a copy, so the result does not depend on this selection's lifetime. A custom preset is
// taken whole: styles it leaves unset are not filled in from a built-in set. The name can be
// dereferenced because a choice that holds no spec holds a name.
CursorPresetSpec CursorPresetSel::resolve() const {
  if (const auto* s = as_spec()) return *s;
  return CursorPresetSpec::named(*as_name());
}

}  // namespace tapeloom
