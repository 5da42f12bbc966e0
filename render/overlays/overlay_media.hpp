#pragma once
// The pictures behind overlay layers: still images decoded once per render,
// and video clips decoded forward by one ffmpeg child per clip, in step with
// the output frames, then held, looped or hidden at their end. Media that
// cannot be loaded become a transparent placeholder with one warning; they
// never end a render.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/overlay_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/image_load.hpp"
#include "render/video/decoder.hpp"
#include "render/overlays/overlay.hpp"
#include "render/overlays/overlay_track.hpp"

namespace tapeloom {

// The frames of looping clips kept in memory, over all the clips of one
// render (in pixels): 2^24 pixels, 64 MiB. A clip loops from memory to
// spare its decoder child and the re-open at every wrap, which matters most
// for short clips, and those are small: a 640x360 clip of 72 frames, a
// 1080p one of 8. Any clip beyond it costs only a decoder child and two
// frames, so the budget is kept well under what one render holds anyway
// (a 1080p render some 250 MB, its encoder's look-ahead more), as several
// renders may run at once, each with its own.
inline constexpr std::uint64_t kLoopFramesBudget = std::uint64_t{1} << 24;

struct OverlayMedia {
  enum class Kind : std::uint8_t { image, video, placeholder };
  Kind kind = Kind::placeholder;
  // What the layer shows now: the image, or the video's current frame
  // (empty until its first frame). Points into `image`, `current` or
  // `frames`.
  ImageView pixels;
  bool has_frame = false;      // the video has shown a frame (always for images)
  std::uint64_t version = 0;   // grows with every new video frame
  OverlayScaler scaler;        // resampled window of this layer; released after its last frame
  // The frames in which the layer may show; every frame unless told.
  OverlayShowSpan shows{.first = 0, .last = std::numeric_limits<std::uint64_t>::max()};
  // Image (and placeholder): the decoded picture, shared by every layer that
  // shows the same file.
  std::shared_ptr<const Canvas> image;

  // Video only. The decoder is opened at the output frame rate at the first
  // frame the layer may show and dropped after the last; a clip whose loop
  // re-open fails keeps its last frame for the rest of the render.
  std::optional<VideoDecoder> decoder;
  std::string path;        // absolute
  std::string given_path;  // as the script named it
  double fps = 0;
  std::uint64_t start_frame = 0;  // the layer's create frame
  std::uint64_t frame_count = 0;  // as the decoder announced; lowered when the stream ends early
  std::uint64_t frames_read = 0;  // since the decoder was (re)opened
  bool opened = false;            // the decoder was opened once: frame_count is known
  bool hidden = false;
  bool reopen_failed = false;
  VideoOnEnd on_end = VideoOnEnd::hold;
  Canvas current;  // the frame shown, when frames are not kept
  Canvas next;     // a frame being read; swapped in whole, so a short read never shows
  // A looping clip's frames, in order, kept as they are first read when
  // they fit in what the render's budget has left as the clip opens: once
  // the pass is complete the clip loops from memory, decoder closed. A clip
  // whose layer is done gives its part back.
  std::vector<Canvas> frames;
  bool keeps_frames = false;
  std::uint64_t loop_budget = kLoopFramesBudget;  // the render's, for all its clips (pixels)
  std::uint64_t reopens = 0;  // loop re-opens so far
  // The earlier media of the same file, created at the same frame with the
  // same end behaviour, whose frames this one shows instead of decoding them
  // again (its decoder runs while any of them shows).
  std::optional<std::size_t> follows;
};

// Decodes an overlay image: a regular file whose extension names a format
// the image decoder reads (png, jpg, jpeg, gif, webp, bmp, tif, tiff, tga,
// psd, hdr, pnm, ppm, pgm, pbm), within the decoder's size caps.
Result<Canvas> load_overlay_image(const std::string& path);

// One media per layer, in layer order; `fps` is the output frame rate. A
// failure logs "overlay image '<path>' failed to load: <cause>; using
// transparent placeholder" (or "overlay video '<path>' failed to open: ...")
// and gives a placeholder.
// Each image file is decoded once and shared; each video file is probed
// once, and opened only when its layer first shows. `loop_budget`: the
// pixels of looping clips' frames the render keeps in memory, all clips
// together.
std::vector<OverlayMedia> load_overlay_sources(std::span<const OverlayLayerConfig> layers, std::uint32_t fps,
                                               std::uint64_t loop_budget = kLoopFramesBudget);

// Plans each layer's resampled window for the largest part of the canvas it
// can cover: its largest rectangle on a canvas_width x canvas_height canvas
// (sticky), or in a content area content_width x content_height enlarged up
// to `magnification` times (relative), never more than the canvas. Nothing
// is allocated here: a layer takes that room the first frame it is drawn
// resampled (a picture drawn at its own size never does), so that a later
// frame allocates nothing for it.
void plan_overlay_windows(std::span<OverlayMedia> media, const OverlayTrack& track, std::uint32_t canvas_width,
                          std::uint32_t canvas_height, std::uint32_t content_width, std::uint32_t content_height,
                          double magnification);

// Pixels of the frames `m` holds in memory (a looping clip's).
std::uint64_t held_frame_pixels(const OverlayMedia& m);

// Brings every video to its picture for output frame `f`: frame f - start
// while the clip runs, then the last frame (hold), nothing (hide) or frame
// (f - start) mod frame_count (loop: from the frames kept in memory, or
// re-opening the decoder when the position wraps). A video whose layer has
// not shown yet is not opened; one that will never show again is closed and
// hidden. Every layer past its last frame gives back its resampled window.
// Run once per output frame, in frame order, before overlay_draw_records.
void advance_overlay_videos(std::span<OverlayMedia> media, std::uint64_t f);

// The frame's records of the layers that have a picture, stably sorted by z
// ascending, into `out` (cleared first; its capacity is reused).
void overlay_draw_records(const OverlayTrack& track, std::span<OverlayMedia> media, std::uint64_t f,
                          std::vector<OverlayDrawRecord>& out);

// One frame's overlay records: every video brought to frame `f`, the
// layers' records sorted by z, then the drop-file `card` when one is carried
// (drawn above every layer).
void plan_overlays(const OverlayTrack& track, std::span<OverlayMedia> media, std::uint64_t f,
                   const OverlayDrawRecord* card, std::vector<OverlayDrawRecord>& out);

}  // namespace tapeloom
