#include "render/frame_loop.hpp"

#include <algorithm>
#include <chrono>

#include "render/video/encode_queue.hpp"
#include "render/video/frame_prefetch.hpp"
#include "render/draw/resize.hpp"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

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

// Where decoded frames come from: the prefetch thread, or the decoder read
// on this thread into one reused buffer.
class FrameSource {
 public:
  static Result<FrameSource> open(VideoDecoder& decoder, bool ahead) {
    FrameSource s(decoder);
    if (ahead) {
      auto p = FramePrefetch::start(decoder);
      if (!p) return fail(std::move(p.error()));
      s.prefetch_ = std::move(*p);
    } else {
      auto c = Canvas::create(decoder.width, decoder.height);
      if (!c) return fail(std::move(c.error()));
      s.frame_ = std::move(*c);
    }
    return s;
  }

  Result<Canvas*> next() {
    if (prefetch_) return prefetch_->next();
    auto got = decoder_->read_frame(frame_.pixels);
    if (!got) return fail(std::move(got.error()));
    return *got ? &frame_ : nullptr;
  }

 private:
  explicit FrameSource(VideoDecoder& decoder) : decoder_(&decoder) {}
  VideoDecoder* decoder_;
  std::unique_ptr<FramePrefetch> prefetch_;
  Canvas frame_;
};

// Where RGB24 frames go: the write-behind queue, or the encoder written on
// this thread from one reused buffer.
class FrameSink {
 public:
  FrameSink(FfmpegEncoder& encoder, std::size_t frame_bytes, bool behind) : encoder_(&encoder) {
    if (behind) queue_ = EncodeQueue::start(encoder, frame_bytes);
    else rgb_.resize(frame_bytes);
  }

  Result<std::span<std::uint8_t>> buffer() {
    if (queue_) return queue_->acquire();
    return std::span<std::uint8_t>(rgb_);
  }

  Status submit(std::span<const std::uint8_t> rgb) {
    if (!queue_) return encoder_->write_frame(rgb);
    queue_->submit();
    return {};
  }

  Status drain() { return queue_ ? queue_->drain() : Status{}; }

 private:
  FfmpegEncoder* encoder_;
  std::unique_ptr<EncodeQueue> queue_;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace

namespace {

void rgba_to_rgb24_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

#if defined(__x86_64__)
// Sixteen pixels a step: each shuffle packs four pixels into twelve bytes,
// and four of those fill three 16-byte stores.
[[gnu::target("ssse3")]] void rgba_to_rgb24_ssse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16, src += 64, dst += 48) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  rgba_to_rgb24_scalar(src, dst, pixels - i);
}
#endif

void rgba_to_rgb24_rows(const Canvas& image, std::span<std::uint8_t> out, std::uint32_t begin, std::uint32_t end) {
  const std::size_t first = std::size_t{begin} * image.width, pixels = std::size_t{end - begin} * image.width;
  const std::uint8_t* src = image.pixels.data() + first * 4;
  std::uint8_t* dst = out.data() + first * 3;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return rgba_to_rgb24_ssse3(src, dst, pixels);
#endif
  rgba_to_rgb24_scalar(src, dst, pixels);
}

}  // namespace

void rgba_to_rgb24_into(const Canvas& image, std::span<std::uint8_t> out, RowBands* bands) {
  run_in_bands(bands, image.height, [&](std::uint32_t b, std::uint32_t e) { rgba_to_rgb24_rows(image, out, b, e); });
}

Result<std::uint64_t> run_frame_loop(VideoDecoder& decoder, FfmpegEncoder& encoder, const FrameLoopSetup& setup,
                                     const ComposeFrame& compose, RenderTimings& timings) {
  // Every buffer of the loop is allocated here, once per session. The sink
  // is declared after the source so that on an error the writer finishes
  // before the reader stops.
  auto source = FrameSource::open(decoder, setup.overlap_io);
  if (!source) return fail(std::move(source.error()));
  FrameSink sink(encoder, std::size_t{setup.output_width} * setup.output_height * 3, setup.overlap_io);
  Canvas canvas;
  Canvas resized;
  Resizer resizer;

  std::uint64_t f = 0;
  std::uint64_t source_index = 0;
  while (true) {
    auto t = Clock::now();
    auto frame = source->next();
    lap(t, timings.decode);
    if (!frame) return fail(std::move(frame.error()));
    if (!*frame) break;
    if (paused(setup.pauses, source_index)) {
      ++source_index;
      continue;
    }

    if (setup.prepare) {
      setup.prepare(f);
      t = Clock::now();
    }
    auto composed = compose(**frame, f, canvas);
    lap(t, timings.composite);
    if (!composed) return fail(std::move(composed.error()));

    auto rgb = sink.buffer();
    lap(t, timings.encode_write);
    if (!rgb) return fail(std::move(rgb.error()));

    const Canvas* out = &canvas;
    if (canvas.width != setup.output_width || canvas.height != setup.output_height) {
      if (auto s = resized.reshape(setup.output_width, setup.output_height); !s) return fail(std::move(s.error()));
      resizer.resize(canvas, resized, ResampleFilter::lanczos3, AlphaHandling::alpha_weighted, setup.bands);
      out = &resized;
    }
    rgba_to_rgb24_into(*out, *rgb, setup.bands);
    lap(t, timings.downscale_rgb);

    auto written = sink.submit(*rgb);
    lap(t, timings.encode_write);
    if (!written) return fail(std::move(written.error()));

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
