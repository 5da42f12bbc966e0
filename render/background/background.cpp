#include "render/background/background.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <cmath>
#include <vector>

#include "core/cpu_features.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "render/draw/image_load.hpp"
#include "render/draw/resize.hpp"
#include "render/draw/row_bands.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tapeloom {

namespace {

constexpr std::string_view kLogTarget = "tapeloom::render";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A two-character channel read as an unsigned base-16 number; a leading "+"
// is accepted (so "+a" is 10). Unreadable pairs give 0.
std::uint8_t hex_pair(char a, char b) {
  if (a == '+') {
    const int d = hex_digit(b);
    return d < 0 ? 0 : static_cast<std::uint8_t>(d);
  }
  const int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return 0;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::uint8_t hex_single(char c) {
  const int d = hex_digit(c);
  return d < 0 ? 0 : static_cast<std::uint8_t>(d * 17);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr double kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

double dither_offset(std::uint32_t x, std::uint32_t y) { return kDither[y % 4][x % 4] / 16.0 - 0.5; }

float compute_linear(std::uint8_t byte) {
  const float c = byte / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// sRGB bytes in linear light, computed once: the same single-precision values
// as converting each byte every time, without two powers per channel per pixel.
const std::array<float, 256> kLinear = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = compute_linear(static_cast<std::uint8_t>(i));
  return t;
}();

float to_srgb(float l) { return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; }

// A channel's value before dithering: to_srgb clamped to 0..1, times 255.
float srgb_level(float l) { return std::clamp(to_srgb(l), 0.0f, 1.0f) * 255.0f; }

// l^(1/2.4) for l in [2^-9, 2) by straight lines over 64 slices of every
// octave: at most 8e-6 off, which is 0.002 of an 8-bit level. Used to find
// the dithered byte without a power per channel per pixel; a value this
// close to a rounding boundary is computed exactly instead (see level_byte).
class SrgbPowerSlices {
 public:
  SrgbPowerSlices() {
    for (std::uint32_t k = 0; k <= kSlices; ++k) {
      const double x0 = slice_start(k), x1 = slice_start(k + 1);
      const double y0 = std::pow(x0, 1.0 / 2.4), y1 = std::pow(x1, 1.0 / 2.4);
      start_[k] = x0;
      value_[k] = y0;
      slope_[k] = (y1 - y0) / (x1 - x0);
    }
  }
  static constexpr std::uint32_t kShift = 23 - 6;  // exponent and top 6 mantissa bits
  static constexpr std::uint32_t kFirst = (127u - 9u) << 6;
  static constexpr std::uint32_t kSlices = 10u << 6;
  const double* starts() const { return start_.data(); }
  const double* values() const { return value_.data(); }
  const double* slopes() const { return slope_.data(); }

  // For 0.0031308 < l < 2.
  float operator()(float l) const {
    const std::uint32_t k = std::min((std::bit_cast<std::uint32_t>(l) >> kShift) - kFirst, kSlices);
    return static_cast<float>(value_[k] + slope_[k] * (l - start_[k]));
  }

 private:
  static double slice_start(std::uint32_t k) { return std::bit_cast<float>((kFirst + k) << kShift); }
  std::array<double, kSlices + 1> start_{}, value_{}, slope_{};
};

const SrgbPowerSlices kSrgbPower;

// Largest error of the sliced power in levels, with a wide margin.
constexpr double kSlicedLevelError = 0.01;

// The dithered byte of a channel whose linear-light value is l: the same
// byte as dithered(srgb_level(l), offset).
inline std::uint8_t level_byte(float l, double offset);

// round(v + offset) half away from zero, clamped to 0..255 (NaN gives 0);
// without a call into the maths library, as it runs four times a pixel.
std::uint8_t dithered(double v, double offset) {
  const double x = v + offset;
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  const int whole = static_cast<int>(x);
  return static_cast<std::uint8_t>(whole + (x - whole >= 0.5 ? 1 : 0));
}

[[gnu::always_inline]] inline std::uint8_t level_byte(float l, double offset) {
  if (l <= 0.0031308f) return dithered(srgb_level(l), offset);
  const float fast = std::clamp(1.055f * kSrgbPower(l) - 0.055f, 0.0f, 1.0f) * 255.0f;
  // dithered(fast, offset), with the tie test on the same fraction.
  const double x = fast + offset;
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  const int whole = static_cast<int>(x);
  const double fraction = x - whole;
  if (std::abs(fraction - 0.5) < kSlicedLevelError) return dithered(srgb_level(l), offset);
  return static_cast<std::uint8_t>(whole + (fraction >= 0.5 ? 1 : 0));
}

// write_pixel, inlined for the per-pixel loops.
void store_pixel(std::uint8_t* p, std::uint32_t colour) {
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(p, &colour, 4);
  else
    write_pixel(p, colour);
}

struct ParsedStop {
  std::uint32_t colour;
  double position;
};

[[gnu::always_inline]] inline std::uint32_t sample_parsed(std::span<const ParsedStop> stops, std::uint32_t x,
                                                          std::uint32_t y, double t) {
  if (stops.empty()) return rgba_word(0, 0, 0, 255);
  if (stops.size() == 1) return stops[0].colour;
  t = std::clamp(t, 0.0, 1.0);
  if (t <= stops.front().position) return stops.front().colour;
  if (t >= stops.back().position) return stops.back().colour;
  std::size_t i = 0;
  for (; i + 1 < stops.size(); ++i)
    if (stops[i].position <= t && t <= stops[i + 1].position) break;
  if (i + 1 >= stops.size()) return stops.back().colour;
  const double span = stops[i + 1].position - stops[i].position;
  const double f = span > 0 ? (t - stops[i].position) / span : 0.0;
  const std::uint32_t a = stops[i].colour, b = stops[i + 1].colour;
  const double offset = dither_offset(x, y);
  const float ff = static_cast<float>(f);
  std::uint8_t ch[3];
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t ca = (a >> (8 * c)) & 0xff, cb = (b >> (8 * c)) & 0xff;
    if (ca == cb) {
      ch[c] = dithered(ca, offset);
    } else {
      const float la = kLinear[ca], lb = kLinear[cb];
      ch[c] = level_byte(la + ff * (lb - la), offset);
    }
  }
  const double aa = alpha_of(a), ab = alpha_of(b);
  return rgba_word(ch[0], ch[1], ch[2], dithered(aa + f * (ab - aa), offset));
}

#if defined(__x86_64__)
// The four lanes' 64-bit masks as 32-bit ones.
[[gnu::target("avx2")]] inline __m128i narrow_mask(__m256d mask) {
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), pick));
}

// What dithered() gives for four sums x = v + offset.
[[gnu::target("avx2")]] inline __m128i rounded_levels(__m256d x) {
  const __m128i whole = _mm256_cvttpd_epi32(x);
  const __m256d fraction = _mm256_sub_pd(x, _mm256_cvtepi32_pd(whole));
  __m128i r = _mm_sub_epi32(whole, narrow_mask(_mm256_cmp_pd(fraction, _mm256_set1_pd(0.5), _CMP_GE_OQ)));
  r = _mm_and_si128(r, narrow_mask(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ)));
  return _mm_blendv_epi8(r, _mm_set1_epi32(255), narrow_mask(_mm256_cmp_pd(x, _mm256_set1_pd(255), _CMP_GE_OQ)));
}

// level_byte() of four linear-light values. Lanes that need their exact
// power (a very dark value, or one near a rounding tie) take it one by one.
[[gnu::target("avx2")]] inline __m128i level_bytes(__m128 l, __m256d offset) {
  using P = SrgbPowerSlices;
  __m128i k = _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(l), P::kShift), _mm_set1_epi32(P::kFirst));
  k = _mm_min_epu32(k, _mm_set1_epi32(P::kSlices));
  __m256d start, value, slope;
  const int k0 = _mm_cvtsi128_si32(k);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(k, _mm_set1_epi32(k0))) == 0xffff) {
    // Neighbouring pixels mostly share their slice.
    start = _mm256_set1_pd(kSrgbPower.starts()[k0]);
    value = _mm256_set1_pd(kSrgbPower.values()[k0]);
    slope = _mm256_set1_pd(kSrgbPower.slopes()[k0]);
  } else {
    // The masked gathers: the plain ones read an unset source register.
    const __m256d none = _mm256_setzero_pd(), all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    start = _mm256_mask_i32gather_pd(none, kSrgbPower.starts(), k, all, 8);
    value = _mm256_mask_i32gather_pd(none, kSrgbPower.values(), k, all, 8);
    slope = _mm256_mask_i32gather_pd(none, kSrgbPower.slopes(), k, all, 8);
  }
  const __m128 power =
      _mm256_cvtpd_ps(_mm256_add_pd(value, _mm256_mul_pd(slope, _mm256_sub_pd(_mm256_cvtps_pd(l), start))));
  const __m128 srgb = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.055f), power), _mm_set1_ps(0.055f));
  const __m128 clamped = _mm_min_ps(_mm_max_ps(srgb, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128 level = _mm_mul_ps(clamped, _mm_set1_ps(255.0f));
  const __m256d x = _mm256_add_pd(_mm256_cvtps_pd(level), offset);
  const __m256d fraction = _mm256_sub_pd(x, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x)));
  const __m256d off_tie = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(fraction, _mm256_set1_pd(0.5)));
  const __m256d tie = _mm256_and_pd(_mm256_cmp_pd(off_tie, _mm256_set1_pd(kSlicedLevelError), _CMP_LT_OQ),
                                    _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ),
                                                  _mm256_cmp_pd(x, _mm256_set1_pd(255), _CMP_LT_OQ)));
  const int exact = _mm256_movemask_pd(tie) | _mm_movemask_ps(_mm_cmple_ps(l, _mm_set1_ps(0.0031308f)));
  __m128i out = rounded_levels(x);
  if (exact == 0) return out;
  alignas(16) float ls[4];
  alignas(32) double offsets[4];
  alignas(16) std::int32_t bytes[4];
  _mm_store_ps(ls, l);
  _mm256_store_pd(offsets, offset);
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), out);
  for (int lane = 0; lane < 4; ++lane)
    if (exact & (1 << lane)) bytes[lane] = dithered(srgb_level(ls[lane]), offsets[lane]);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// sample_parsed() of four neighbouring pixels whose dither offsets are
// `offsets`, at positions t, into `out`; false (nothing written) when a lane
// takes a path only the one-pixel code takes: a stop's own colour, or
// another pair of stops than the first lane's.
[[gnu::target("avx2")]] bool sample_four(std::span<const ParsedStop> stops, const double* t_in,
                                         const double* offsets, std::uint8_t* out) {
  if (stops.size() < 2) return false;
  const __m256d offset = _mm256_loadu_pd(offsets);
  std::size_t seg = 0;
  alignas(32) double t[4];
  for (int lane = 0; lane < 4; ++lane) {
    const double tl = std::clamp(t_in[lane], 0.0, 1.0);
    if (!(tl > stops.front().position) || !(tl < stops.back().position)) return false;
    std::size_t i = 0;
    for (; i + 1 < stops.size(); ++i)
      if (stops[i].position <= tl && tl <= stops[i + 1].position) break;
    if (i + 1 >= stops.size() || (lane != 0 && i != seg)) return false;
    seg = i;
    t[lane] = tl;
  }
  const double span = stops[seg + 1].position - stops[seg].position;
  const __m256d f = span > 0 ? _mm256_div_pd(_mm256_sub_pd(_mm256_load_pd(t), _mm256_set1_pd(stops[seg].position)),
                                             _mm256_set1_pd(span))
                             : _mm256_setzero_pd();
  const __m128 ff = _mm256_cvtpd_ps(f);
  const std::uint32_t a = stops[seg].colour, b = stops[seg + 1].colour;
  __m128i ch[4];
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t ca = (a >> (8 * c)) & 0xff, cb = (b >> (8 * c)) & 0xff;
    if (ca == cb) {
      ch[c] = rounded_levels(_mm256_add_pd(_mm256_set1_pd(ca), offset));
      continue;
    }
    const float la = kLinear[ca], lb = kLinear[cb];
    ch[c] = level_bytes(_mm_add_ps(_mm_set1_ps(la), _mm_mul_ps(ff, _mm_set1_ps(lb - la))), offset);
  }
  const double aa = alpha_of(a), ab = alpha_of(b);
  const __m256d alpha = _mm256_add_pd(_mm256_set1_pd(aa), _mm256_mul_pd(f, _mm256_set1_pd(ab - aa)));
  ch[3] = rounded_levels(_mm256_add_pd(alpha, offset));
  const __m128i words = _mm_or_si128(_mm_or_si128(ch[0], _mm_slli_epi32(ch[1], 8)),
                                     _mm_or_si128(_mm_slli_epi32(ch[2], 16), _mm_slli_epi32(ch[3], 24)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
  return true;
}
#endif

// One row of a gradient: pixel x at position t(x). Four pixels at a time
// where the processor allows, each group that needs the one-pixel code
// taking it.
template <class Position>
[[gnu::always_inline]] inline void gradient_row(std::span<const ParsedStop> stops, std::uint8_t* row,
                                                std::uint32_t width, std::uint32_t y, Position&& t_of) {
  std::uint32_t x = 0;
#if defined(__x86_64__)
  if (cpu_has_avx2() && width >= 4) {
    double offsets[4];
    for (std::uint32_t i = 0; i < 4; ++i) offsets[i] = dither_offset(i, y);
    for (; x + 4 <= width; x += 4) {
      double t[4];
      for (std::uint32_t i = 0; i < 4; ++i) t[i] = t_of(x + i);
      if (sample_four(stops, t, offsets, row + std::size_t{x} * 4)) continue;
      for (std::uint32_t i = 0; i < 4; ++i)
        store_pixel(row + std::size_t{x + i} * 4, sample_parsed(stops, x + i, y, t[i]));
    }
  }
#endif
  for (; x < width; ++x) store_pixel(row + std::size_t{x} * 4, sample_parsed(stops, x, y, t_of(x)));
}

// The stops of one gradient with their colours parsed; held inline for the
// usual handful, so drawing a gradient every frame allocates nothing.
class ParsedStops {
 public:
  explicit ParsedStops(std::span<const GradientStop> stops) {
    ParsedStop* out = inline_.data();
    if (stops.size() > inline_.size()) {
      heap_.resize(stops.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < stops.size(); ++i) out[i] = {parse_hex_color(stops[i].color), stops[i].position};
    view_ = {out, stops.size()};
  }
  ParsedStops(const ParsedStops&) = delete;
  ParsedStops& operator=(const ParsedStops&) = delete;
  std::span<const ParsedStop> view() const { return view_; }

 private:
  std::array<ParsedStop, 16> inline_;
  std::vector<ParsedStop> heap_;
  std::span<const ParsedStop> view_;
};

// Calls fn(begin, end) over [0, rows) on the bands' threads. The threads take
// small runs of rows from a shared counter instead of one fixed band each, so
// a thread that the machine holds back (other renders, ffmpeg) leaves its
// rows to the others rather than delaying the frame by a whole band.
template <class Rows>
void run_rows(RowBands* bands, std::uint32_t rows, Rows&& fn) {
  if (!bands) {
    fn(0, rows);
    return;
  }
  constexpr std::uint32_t kRun = 8;
  std::atomic<std::uint32_t> next{0};
  bands->run(rows, [&](std::uint32_t, std::uint32_t) {
    for (std::uint32_t begin; (begin = next.fetch_add(kRun, std::memory_order_relaxed)) < rows;)
      fn(begin, std::min(begin + kRun, rows));
  });
}

void render_gradient(const GradientConfig& g, Canvas& out, RowBands* bands) {
  const ParsedStops parsed(g.stops);
  const std::span<const ParsedStop> stops = parsed.view();
  const double w = out.width, h = out.height;
  if (g.type == GradientKind::linear) {
    constexpr double kDegToRad = 0.017453292519943295;
    const double s = std::sin(g.angle * kDegToRad), c = std::cos(g.angle * kDegToRad);
    auto p = [&](double x, double y) { return x * s - y * c; };
    const double corners[4] = {p(0, 0), p(w, 0), p(0, h), p(w, h)};
    const double lo = *std::min_element(corners, corners + 4);
    const double hi = *std::max_element(corners, corners + 4);
    const double range = hi - lo;
    run_rows(bands, out.height, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = begin; y < end; ++y)
        gradient_row(stops, out.row(y), out.width, y,
                     [&](std::uint32_t x) { return range > 0 ? (p(x, y) - lo) / range : 0.0; });
    });
    return;
  }
  const double cx = w / 2, cy = h / 2;
  const double r2 = cx * cx + cy * cy;
  const double radius = std::sqrt(r2);
  run_rows(bands, out.height, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y)
      gradient_row(stops, out.row(y), out.width, y, [&](std::uint32_t x) {
        // dx and dy are multiples of 0.5, so the sum of squares is exact and
        // its square root correctly rounded (and far cheaper than hypot).
        const double dx = x - cx, dy = y - cy;
        return r2 > 0 ? std::sqrt(dx * dx + dy * dy) / radius : 0.0;
      });
  });
}

void render_image(const std::string& path, Canvas& out) {
  auto image = load_image_rgba(path);
  if (!image) {
    log_warn(kLogTarget, "Failed to load background image '{}': {}; using black", path, image.error().chain());
    out.fill(rgba_word(0, 0, 0, 255));
    return;
  }
  Resizer resizer;
  resizer.resize(*image, out, ResampleFilter::lanczos3, AlphaHandling::straight);
}

}  // namespace

std::uint32_t parse_hex_color(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  switch (text.size()) {
    case 3:
      return rgba_word(hex_single(text[0]), hex_single(text[1]), hex_single(text[2]), 255);
    case 4:
      return rgba_word(hex_single(text[0]), hex_single(text[1]), hex_single(text[2]), hex_single(text[3]));
    case 6:
      return rgba_word(hex_pair(text[0], text[1]), hex_pair(text[2], text[3]), hex_pair(text[4], text[5]), 255);
    case 8:
      return rgba_word(hex_pair(text[0], text[1]), hex_pair(text[2], text[3]), hex_pair(text[4], text[5]),
                       hex_pair(text[6], text[7]));
    default:
      return rgba_word(0, 0, 0, 255);
  }
}

float srgb_to_linear(std::uint8_t byte) { return kLinear[byte]; }

float linear_to_srgb(float l) { return to_srgb(l); }

std::uint32_t sample_gradient(std::span<const GradientStop> stops, std::uint32_t x, std::uint32_t y, double t) {
  const ParsedStops parsed(stops);
  return sample_parsed(parsed.view(), x, y, t);
}

void render_background_cpu(const BackgroundConfig& config, Canvas& out, RowBands* bands) {
  if (out.empty()) return;
  if (const auto* solid = std::get_if<BackgroundConfig::Solid>(&config.kind)) {
    out.fill(parse_hex_color(solid->color));
  } else if (const auto* gradient = std::get_if<BackgroundConfig::Gradient>(&config.kind)) {
    render_gradient(gradient->gradient, out, bands);
  } else if (const auto* image = std::get_if<BackgroundConfig::Image>(&config.kind)) {
    render_image(image->path, out);
  }
}

Canvas render_background_cpu(std::uint32_t width, std::uint32_t height, const BackgroundConfig& config) {
  auto out = Canvas::create(width, height);
  if (!out) return Canvas{};
  render_background_cpu(config, *out);
  return std::move(*out);
}

}  // namespace tapeloom
