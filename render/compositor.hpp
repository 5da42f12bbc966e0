#pragma once
// The per-session render cache and the per-frame composition.
//
// Usage (on the render's thread):
//
//   auto compositor = Compositor::create(config, source);  // config: the assembled ProjectConfig
//   Canvas canvas;                      // kept across frames; its buffer is reused
//   CompositeTimings timings{};
//   for each decoded frame:
//     FrameInputs in = plan_frame(tracks, f, plan_state);  // zoom, cursor, masks, ...
//     in.frame = decoded;
//     if (auto st = compositor->compose_frame(in, assets, canvas, timings); !st) return st;
//     // canvas is now canvas_width() x canvas_height() RGBA
//
// `create` renders the background and the title bar once and fixes the
// layout; `compose_frame` then only copies, resizes and blends, into buffers
// allocated at the first frame. The chrome style must already be resolved
// (ProjectConfig::resolve_auto); `layout()` gives the content and window
// rectangles the driver maps cursor positions with.
#include <array>
#include <memory>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "core/background_config.hpp"
#include "core/chrome_config.hpp"
#include "core/cursor_config.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/keyboard_config.hpp"
#include "core/output_config.hpp"
#include "core/project_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/frame_inputs.hpp"
#include "render/frame_placement.hpp"
#include "render/masks/mask.hpp"
#include "render/render_timings.hpp"
#include "render/draw/resize.hpp"
#include "render/draw/row_bands.hpp"
#include "render/session_assets.hpp"
#include "render/window/window_corners.hpp"
#include "render/window/window_layout.hpp"

namespace tapeloom {

// Slots of CompositeTimings, in the order of kCompositeStages.
enum class CompositeStage : std::size_t {
  src_crop, background, chrome, content_resize, overlay, rounded_corners, masks, cursor, keyboard,
};
// Time spent per stage, summed over a session's frames.
using CompositeTimings = std::array<Nanos, kCompositeStages.size()>;

// The camera of a zoomed frame: the canvas rectangle (whole pixels) that is
// enlarged to fill the canvas, kept inside the canvas, and its scales.
struct ZoomCamera {
  double x = 0, y = 0;  // origin, canvas pixels
  double width = 1, height = 1;
  double scale_x = 1, scale_y = 1;
  bool operator==(const ZoomCamera&) const = default;
};
// A frame is zoomed when the rectangle is narrower or lower than 0.999.
bool is_zoomed(const NormalizedRect& zoom);
ZoomCamera zoom_camera(const NormalizedRect& zoom, std::uint32_t canvas_width, std::uint32_t canvas_height);
// The same camera where it exactly is: origin and size not rounded, so that
// a camera moving by a fraction of a pixel moves the picture by as much.
ZoomCamera exact_zoom_camera(const NormalizedRect& zoom, std::uint32_t canvas_width, std::uint32_t canvas_height);

class Compositor {
 public:
  // Fails only when the canvas size cannot be allocated or the chrome style
  // is still automatic. Unreadable background or title-bar images fall back
  // (black, drawn bar) with a warning.
  static Result<Compositor> create(const OutputConfig& output, const BackgroundConfig& background,
                                   const ChromeConfig& chrome, const CursorConfig& cursor,
                                   const KeyboardConfig& keyboard, const SourceGeometry& source);
  static Result<Compositor> create(const ProjectConfig& config, const SourceGeometry& source);

  // Composes one frame into `out`, which is made canvas-sized (its buffer is
  // reused when it already is). Fails only when `out` cannot be allocated.
  // When `out` is the canvas of the last call and the frame would draw the
  // very same picture (the page's row versions say it is still, and camera,
  // background and layers are those of the last frame), it is left as it is
  // and repeated_last() says so.
  Status compose_frame(const FrameInputs& in, SessionAssets& assets, Canvas& out, CompositeTimings& timings);
  // Whether the last compose_frame left its canvas as the frame before.
  bool repeated_last() const { return repeated_; }

  const CanvasLayout& layout() const { return layout_; }
  std::uint32_t canvas_width() const { return layout_.canvas_width; }
  std::uint32_t canvas_height() const { return layout_.canvas_height; }
  // The row-band threads of this session's render, shared by whatever splits
  // rows on the render's thread between frames (the per-frame background,
  // the downscale and planar conversion after composition).
  RowBands* row_bands() const { return bands_.get(); }
  // The session's pre-rendered background.
  const Canvas& background() const { return background_; }
  // The pre-rendered title bar; empty without one.
  const Canvas& title_bar() const { return title_bar_; }
  // The background with the phone body; empty without the phone frame.
  const Canvas& phone_body() const { return phone_body_; }

 private:
  Compositor() = default;

  void prepare_content(ImageView frame, PixelSpan writable, RowVersions versions, CompositeTimings& timings);
  // prepare_content for a page kept across frames, whose rows' versions
  // are known: its cleaned copy is kept across frames too.
  // `in_place`: the same pixels as `page` when they may be cleaned where
  // they lie and put back after the frame; empty otherwise.
  void prepare_kept_content(ImageView page, PixelSpan in_place, RowVersions versions);
  // Puts back what cleaning the kept page in place changed.
  void put_back_page();
  FramePlacement draw_window_unzoomed(Canvas& out, const Canvas& base, CompositeTimings& timings);
  FramePlacement draw_window_zoomed(Canvas& out, const Canvas& base, const NormalizedRect& zoom,
                                    CompositeTimings& timings);
  // The zoomed window drawn where the exact camera puts it: every layer
  // sampled at its fractional place, edges on the nearest whole pixels.
  FramePlacement draw_window_zoomed_exact(Canvas& out, const Canvas& base, const NormalizedRect& zoom,
                                          CompositeTimings& timings);
  // The zoomed page put into the window's place, its corners rounded;
  // gives where the page lies for the layers.
  FramePlacement finish_zoomed_window(Canvas& out, const ScaledPiece& piece, const WindowRect& window, std::uint32_t bar,
                                      double magnification, CompositeTimings& timings);
  // The background part under the camera, enlarged to the canvas (kept
  // between frames while camera and background hold); canvas-sized unless
  // it could not be allocated. `exact`: sampled where the camera exactly is.
  // `version` names the pixels of a per-frame `base` (FrameInputs).
  void paste_enlarged_background(Canvas& out, const Canvas& enlarged, const ScaledPiece& piece) const;
  const Canvas& enlarge_background(const Canvas& base, std::uint64_t version, const ZoomCamera& cam,
                                   bool exact = false);
  // The phone frame: body, screen with its status band; phone_frame_ is
  // then the frame's (camera-scaled) phone layout. Under an exact camera the
  // whole frame, page included, is drawn where the camera exactly puts it
  // (PlacedPhoneLayout).
  FramePlacement draw_phone(Canvas& out, const Canvas& base, const FrameInputs& in, CompositeTimings& timings);
  // `phone`: the frame's phone layout, whose island and status items go
  // between the relative overlays and the cursor; null for the window.
  void draw_layers(Canvas& out, const FrameInputs& in, const FramePlacement& placement, SessionAssets& assets,
                   CompositeTimings& timings, const PhoneLayout* phone);

  // What the frame last composed was drawn from, as far as a frame that
  // draws the same picture must match it.
  struct LastFrame {
    bool valid = false;
    const std::uint8_t* out = nullptr;
    std::uint64_t serial = 0;  // of the page's row versions
    const Canvas* base = nullptr;
    std::uint64_t background_version = 0;
    NormalizedRect zoom;
    bool zoom_exact = false;
    CursorFrame cursor;  // its ripples are a view of the copy below
    std::vector<ActiveRipple> ripples;
    std::vector<KeystrokeBadge> keystrokes;
    std::vector<MaskFrame> masks;
    std::vector<OverlayDrawRecord> overlays;
  };
  bool draws_what_it_drew(const FrameInputs& in, const Canvas& base, const Canvas& out) const;
  // Whether the pixels of `base` are named by its pointer and `version`: the
  // session's own background always, a per-frame one only with a version.
  bool background_named(const Canvas& base, std::uint64_t version) const;
  void remember_frame(const FrameInputs& in, const Canvas& base, const Canvas& out);

  CanvasLayout layout_;
  ChromeStyle style_ = ChromeStyle::none;
  CursorConfig cursor_config_;
  KeyboardConfig keyboard_config_;
  Canvas background_;
  Canvas title_bar_;
  Canvas phone_body_;            // the background with the phone body drawn on it; phone style only
  bool phone_status_items_ = true;  // the chrome section's status_bar: clock, signal and battery
  // The status-bar colours when the frame's inputs carry none.
  StatusBarState own_status_bar_;

  // Per-frame buffers: sized at the first frame, reused afterwards.
  ImageView content_;  // the cropped, cleaned captured frame: into the frame, or cleaned_
  RowVersions content_versions_;  // of content_'s rows, when known (an uncleaned crop of a kept page)
  Canvas cleaned_;     // a copy of the crop, when it needs cleaning
  // With row versions: cleaned_ holds the page cleaned as of this serial.
  bool cleaned_valid_ = false;
  std::uint64_t cleaned_serial_ = 0;
  std::vector<std::uint64_t> content_rows_;  // content_versions_'s rows
  // A kept page cleaned in place for this frame, and its pixels before.
  PixelSpan page_cleaned_in_place_;
  std::vector<std::uint8_t> page_pixels_before_cleaning_;
  // With row versions: where the page, as of scan_serial_, has pixels the
  // cleaning would change (rows outside the bands one by one).
  bool scan_valid_ = false;
  std::uint64_t scan_serial_ = 0;
  std::uint32_t scan_width_ = 0;
  std::vector<std::uint8_t> dark_rows_;
  std::uint32_t dark_count_ = 0;
  bool dark_top_ = false, dark_bottom_ = false;
  Canvas resized_;     // the content at its canvas size
  Canvas zoomed_bg_;   // the enlarged part of the background of a zoomed frame
  Canvas piece_;       // scratch of paste_scaled_clipped
  MaskScratch mask_scratch_;
  // The visible part of the content of a zoomed frame, resampled: rows that
  // did not change keep their value while the camera holds still.
  FrameResizer zoomed_content_;
  Canvas zoomed_piece_;
  PhoneScreenScratch phone_scratch_;
  PhoneLayout phone_frame_;  // the phone as drawn on the current frame
  Subpixel phone_shift_;     // and how far right of and below its rectangles
  Resizer resizer_;
  FrameResizer content_resizer_;  // the unzoomed content into resized_, reusing unchanged rows
  // Worker threads for row bands; owned here so a Compositor stays movable.
  std::unique_ptr<RowBands> bands_;
  // The zoomed background is kept while the camera holds still over the
  // same background: the session's own, or a per-frame one that was not
  // drawn again.
  ZoomCamera zoomed_bg_camera_{};
  const Canvas* zoomed_bg_base_ = nullptr;
  std::uint64_t zoomed_bg_version_ = 0;
  bool zoomed_bg_exact_ = false;
  bool zoomed_bg_valid_ = false;
  std::uint64_t background_version_ = 0;  // of the frame being composed
  Resizer bar_resizer_;  // the title bar of an exact camera, apart so its tables stay while the camera holds
  Resizer phone_page_resizer_;  // the phone's page of an exact camera past the canvas, apart for the same reason
  // Resamples every overlay layer and drop-file card in turn; each keeps
  // only its resampled window (OverlayScaler).
  Resizer overlay_resizer_;
  LastFrame last_;
  bool repeated_ = false;
};

}  // namespace tapeloom
