#pragma once
// The hot path of a session's render: read a captured frame, skip it when
// it lies in a pause, compose the output frame, bring it to the output size,
// convert it to the encoder's planar 4:2:0 and hand it to the encoder.
#include <cstdint>
#include <functional>
#include <span>

#include "core/error.hpp"
#include "render/draw/canvas.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/pause_range.hpp"
#include "render/render_progress.hpp"
#include "render/render_timings.hpp"
#include "render/draw/row_bands.hpp"
#include "render/draw/row_versions.hpp"

namespace tapeloom {

// A captured frame as the composition gets it.
struct SourceFrame {
  ImageView image;  // RGBA
  // The same pixels when the composition may change them: a read buffer
  // that the next read refills or, with versions, a page kept across frames
  // whose pixels must be as they were when the composition returns. Empty:
  // they are to be left as they are.
  PixelSpan writable;
  // Which of its rows changed since earlier frames; unknown when empty.
  RowVersions versions;
};

// What a composition did to its canvas.
enum class Composed {
  drawn,
  // The canvas was left as it was: the frame is the previous frame's
  // picture again, and what was made of it for the encoder is used again.
  repeated,
};

// Composes output frame `f` (a frame number on the timeline without pauses)
// from the captured `frame` into `canvas`, which holds the previous frame's
// canvas so its buffer can be reused. Runs on the render's thread.
using ComposeFrame = std::function<Result<Composed>(const SourceFrame& frame, std::uint64_t f, Canvas& canvas)>;
// Works out what frame `f` shows before it is composed (the per-frame plan
// and background); its time is not counted as composition.
using PrepareFrame = std::function<void(std::uint64_t f)>;

struct FrameLoopSetup {
  std::span<const PauseRange> pauses;  // captured frame indexes to drop
  std::uint64_t last_event_frame = 0;  // progress runs towards it; 0: no progress messages
  std::uint32_t output_width = 0;      // the encoder's frame size
  std::uint32_t output_height = 0;
  const RenderProgress* progress = nullptr;
  PrepareFrame prepare;  // optional
  // Decode ahead and write behind on threads of their own, overlapping both
  // ffmpeg children with composition. Off: everything in sequence on the
  // calling thread. The frames written are the same either way.
  bool overlap_io = true;
  // Threads for the per-row work outside composition (the captured page's
  // changed rows to RGBA; downscale and conversion to planar 4:2:0 after
  // it); none: on the calling thread. Same frames either way.
  RowBands* bands = nullptr;
};

// Renders every frame the decoder delivers; gives the number of frames
// written. A read, compose or write error ends the loop with that error.
// With overlapped I/O, `timings.decode` and `timings.encode_write` hold the
// time the loop waited for a decoded frame (and brought its changed rows to
// RGBA) and for a free output buffer.
Result<std::uint64_t> run_frame_loop(VideoDecoder& decoder, FfmpegEncoder& encoder, const FrameLoopSetup& setup,
                                     const ComposeFrame& compose, RenderTimings& timings);

// `image` as the encoder takes it (rgba_to_yuv420: BT.709 limited range,
// alpha not read) into `out`, laid out as yuv420_layout gives. With `bands`,
// pairs of rows are converted in bands on its threads.
void rgba_to_yuv420_into(const Canvas& image, std::span<std::uint8_t> out, RowBands* bands = nullptr);

}  // namespace tapeloom
