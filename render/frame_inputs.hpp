#pragma once
// What one frame's composition reads: the plan's output for frame f.
#include <cstdint>
#include <span>

#include "core/geometry.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/row_versions.hpp"
#include "render/cursor/cursor.hpp"
#include "render/keys/keyboard.hpp"
#include "render/masks/mask.hpp"
#include "render/overlays/overlay.hpp"
#include "render/window/status_bar.hpp"

namespace tapeloom {

// Everything one frame's composition reads besides the compositor and the
// session's assets. Spans and pointers are borrowed for the call: the plan's
// spans point into its PlanState, `frame` into the decoder's buffer.
struct FrameInputs {
  ImageView frame;                          // the decoded captured frame
  // The same pixels as `frame` when the composition may change them (the
  // decoder's buffer, refilled by the next read): the page is then cleaned
  // in place instead of in a copy. Empty: `frame` is left untouched.
  PixelSpan writable_frame;
  // Which rows of `frame` changed since earlier frames (it then comes from
  // a page kept across frames, and `writable_frame`, when given, must hold
  // the same pixels again when the composition returns); unknown when empty.
  RowVersions frame_versions;
  NormalizedRect zoom{0.0, 0.0, 1.0, 1.0};  // camera rectangle, fractions of the canvas
  // Draw the zoomed window or phone where the camera exactly is, between
  // whole pixels (a camera that has moved); false rounds the camera to whole
  // pixels.
  bool zoom_exact = false;
  CursorFrame cursor;
  std::span<const KeystrokeBadge> keystrokes;  // drawn when not empty and the keyboard is enabled
  std::span<const MaskFrame> masks;            // in drawing order
  std::span<const OverlayDrawRecord> overlays; // in drawing order; drop-file cards among them
  const Canvas* background = nullptr;          // per-frame background of canvas size, replaces the session's
  // Names the pixels of `background`: the same pointer and version, the
  // same pixels (a background that holds is not enlarged again).
  std::uint64_t background_version = 0;
  // The phone's status-bar colours, carried by the plan; the composition
  // samples the page into it. Null: the compositor keeps its own.
  StatusBarState* status_bar = nullptr;
};

}  // namespace tapeloom
