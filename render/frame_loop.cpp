#include "render/frame_loop.hpp"

#include <algorithm>
#include <chrono>

#include "render/video/encode_queue.hpp"
#include "render/video/decoded_page.hpp"
#include "render/video/frame_prefetch.hpp"
#include "render/draw/resize.hpp"
#include "render/video/rgba_yuv.hpp"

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

// Where decoded frames come from, as they come over: the prefetch thread, or
// the decoder read on this thread into one reused buffer.
class FrameSource {
 public:
  static Result<FrameSource> open(VideoDecoder& decoder, bool ahead) {
    FrameSource s(decoder);
    if (ahead) {
      auto p = FramePrefetch::start(decoder);
      if (!p) return fail(std::move(p.error()));
      s.prefetch_ = std::move(*p);
    } else {
      s.wire_.resize(decoder.wire_bytes());
    }
    return s;
  }

  // Empty at the end of the video.
  Result<std::span<std::uint8_t>> next() {
    if (prefetch_) return prefetch_->next();
    auto got = decoder_->read_wire(wire_);
    if (!got) return fail(std::move(got.error()));
    return *got ? std::span<std::uint8_t>(wire_) : std::span<std::uint8_t>{};
  }

 private:
  explicit FrameSource(VideoDecoder& decoder) : decoder_(&decoder) {}
  VideoDecoder* decoder_;
  std::unique_ptr<FramePrefetch> prefetch_;
  std::vector<std::uint8_t> wire_;
};

// Where planar frames go: the write-behind queue, or the encoder written on
// this thread from one reused buffer.
class FrameSink {
 public:
  FrameSink(FfmpegEncoder& encoder, std::size_t frame_bytes, bool behind) : encoder_(&encoder) {
    if (behind) queue_ = EncodeQueue::start(encoder, frame_bytes);
    else planes_.resize(frame_bytes);
  }

  Result<std::span<std::uint8_t>> buffer() {
    if (queue_) return queue_->acquire();
    return std::span<std::uint8_t>(planes_);
  }

  Status submit(std::span<const std::uint8_t> planes) {
    return queue_ ? queue_->submit() : encoder_->write_frame(planes);
  }

  // The frame submitted last, once more.
  Status submit_again() { return queue_ ? queue_->submit_again() : encoder_->write_frame(planes_); }

  Status drain() { return queue_ ? queue_->drain() : Status{}; }

 private:
  FfmpegEncoder* encoder_;
  std::unique_ptr<EncodeQueue> queue_;
  std::vector<std::uint8_t> planes_;
};

}  // namespace

void rgba_to_yuv420_into(const Canvas& image, std::span<std::uint8_t> out, RowBands* bands) {
  const auto pairs = static_cast<std::uint32_t>(yuv420_layout(image.width, image.height).chroma_height);
  run_in_bands(bands, pairs, [&](std::uint32_t b, std::uint32_t e) {
    rgba_to_yuv420_rows(image.pixels.data(), image.width, image.height, out.data(), b, e);
  });
}

Result<std::uint64_t> run_frame_loop(VideoDecoder& decoder, FfmpegEncoder& encoder, const FrameLoopSetup& setup,
                                     const ComposeFrame& compose, RenderTimings& timings) {
  // Every buffer of the loop is allocated here, once per session. The sink
  // is declared after the source so that on an error the writer finishes
  // before the reader stops.
  auto source = FrameSource::open(decoder, setup.overlap_io);
  if (!source) return fail(std::move(source.error()));
  FrameSink sink(encoder, yuv420_layout(setup.output_width, setup.output_height).size(), setup.overlap_io);
  // Planar frames are converted into a page kept across frames, only where
  // they changed; RGBA frames are composed from the read buffer itself.
  DecodedPage page;
  if (decoder.planar) {
    if (auto s = page.reset(decoder.width, decoder.height); !s) return fail(std::move(s.error()));
  }
  Canvas canvas;
  Canvas resized;
  Resizer resizer;

  std::uint64_t f = 0;
  std::uint64_t source_index = 0;
  while (true) {
    auto t = Clock::now();
    auto wire = source->next();
    lap(t, timings.decode);
    if (!wire) return fail(std::move(wire.error()));
    if (wire->empty()) break;
    if (paused(setup.pauses, source_index)) {
      ++source_index;
      continue;
    }

    SourceFrame frame;
    if (decoder.planar) {
      auto changed = page.update(*wire, setup.bands);
      if (!changed) return fail(std::move(changed.error()));
      frame = {.image = page.image(), .writable = page.writable(), .versions = page.versions()};
    } else {
      const PixelSpan pixels(wire->data(), decoder.width, decoder.height, std::size_t{decoder.width} * 4);
      frame = {.image = pixels, .writable = pixels};
    }
    lap(t, timings.decode);

    if (setup.prepare) {
      setup.prepare(f);
      t = Clock::now();
    }
    auto composed = compose(frame, f, canvas);
    lap(t, timings.composite);
    if (!composed) return fail(std::move(composed.error()));

    // Only a frame that was written can be repeated.
    if (*composed == Composed::repeated && f == 0) return fail("the first frame cannot repeat a frame before it");
    if (*composed == Composed::repeated) {
      // The same picture: the planes written last time, again.
      auto written = sink.submit_again();
      lap(t, timings.encode_write);
      if (!written) return fail(std::move(written.error()));
    } else {
      auto planes = sink.buffer();
      lap(t, timings.encode_write);
      if (!planes) return fail(std::move(planes.error()));
      const Canvas* out = &canvas;
      if (canvas.width != setup.output_width || canvas.height != setup.output_height) {
        if (auto s = resized.reshape(setup.output_width, setup.output_height); !s) return fail(std::move(s.error()));
        resizer.resize(canvas, resized, ResampleFilter::lanczos3, AlphaHandling::alpha_weighted, setup.bands);
        out = &resized;
      }
      rgba_to_yuv420_into(*out, *planes, setup.bands);
      lap(t, timings.downscale_rgb);
      auto written = sink.submit(*planes);
      lap(t, timings.encode_write);
      if (!written) return fail(std::move(written.error()));
    }

    ++f;
    ++source_index;
    if (setup.last_event_frame != 0 && f % kProgressEvery == 0 && setup.progress)
      progress_percent_message(*setup.progress, f, setup.last_event_frame);
  }
  auto t = Clock::now();
  auto drained = sink.drain();
  lap(t, timings.encode_write);
  if (!drained) return fail(std::move(drained.error()));
  return f;
}

}  // namespace tapeloom
