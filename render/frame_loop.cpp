#include "render/frame_loop.hpp"

#include <algorithm>
#include <chrono>

#include "render/resize.hpp"

namespace tapeloom {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kProgressEvery = 50;

bool paused(std::span<const PauseRange> pauses, std::uint64_t index) {
  return std::any_of(pauses.begin(), pauses.end(), [index](const PauseRange& r) { return r.contains(index); });
}

// Adds the time since `start` to `slot` and restarts the clock.
void lap(Clock::time_point& start, Nanos& slot) {
  auto now = Clock::now();
  slot += now - start;
  start = now;
}

}  // namespace

void rgba_to_rgb24_into(const Canvas& image, std::span<std::uint8_t> out) {
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.data();
  std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

Result<std::uint64_t> run_frame_loop(VideoDecoder& decoder, FfmpegEncoder& encoder, const FrameLoopSetup& setup,
                                     const ComposeFrame& compose, RenderTimings& timings) {
  // Every buffer of the loop is allocated here, once per session.
  auto frame = Canvas::create(decoder.width, decoder.height);
  if (!frame) return fail(std::move(frame.error()));
  Canvas canvas;
  Canvas resized;
  Resizer resizer;
  std::vector<std::uint8_t> rgb(std::size_t{setup.output_width} * setup.output_height * 3);

  std::uint64_t f = 0;
  std::uint64_t source_index = 0;
  while (true) {
    auto t = Clock::now();
    auto got = decoder.read_frame(frame->pixels);
    lap(t, timings.decode);
    if (!got) return fail(std::move(got.error()));
    if (!*got) break;
    if (paused(setup.pauses, source_index)) {
      ++source_index;
      continue;
    }

    auto composed = compose(*frame, f, canvas);
    lap(t, timings.composite);
    if (!composed) return fail(std::move(composed.error()));

    const Canvas* out = &canvas;
    if (canvas.width != setup.output_width || canvas.height != setup.output_height) {
      if (auto s = resized.reshape(setup.output_width, setup.output_height); !s) return fail(std::move(s.error()));
      resizer.resize(canvas, resized, ResampleFilter::lanczos3);
      out = &resized;
    }
    rgba_to_rgb24_into(*out, rgb);
    lap(t, timings.downscale_rgb);

    auto written = encoder.write_frame(rgb);
    lap(t, timings.encode_write);
    if (!written) return fail(std::move(written.error()));

    ++f;
    ++source_index;
    if (setup.last_event_frame != 0 && f % kProgressEvery == 0 && setup.progress)
      progress_percent_message(*setup.progress, f, setup.last_event_frame);
  }
  return f;
}

}  // namespace tapeloom
