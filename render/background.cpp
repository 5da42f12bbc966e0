/*
 * Paints a whole canvas from a background description: one colour, a gradient or a picture.
 * render_background_cpu chooses the painter by the kind held in the config. For a gradient, each
 * pixel's place becomes a parameter t, and sample_parsed finds the two stops around t, mixes them
 * in linear light and dithers the result to bytes. Colour text that can't be read gives zero
 * channels or black, never an error.
 */
#include "render/background.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "render/image_load.hpp"
#include "render/resize.hpp"

namespace tapeloom {

// The sRGB curve is straight near black and a power above it: byte 10 (0.0392) still takes the
// straight part, byte 11 (0.0431) the power.
float srgb_to_linear(std::uint8_t byte) {
  const float c = byte / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Inverse of srgb_to_linear. The result isn't clamped, so callers that need 0..1 must do that
// themselves.
float linear_to_srgb(float l) { return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; }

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
  // Times 17 repeats the digit, as the short colour form means: "a" is 10 and gives 170, the same
  // as "aa".
  return d < 0 ? 0 : static_cast<std::uint8_t>(d * 17);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Each of 0 to 15 occurs once, spread so that neighbouring pixels get very different thresholds.
constexpr double kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Offsets run from -0.5 (entry 0) to 0.4375 (entry 15), repeating every four pixels both ways.
double dither_offset(std::uint32_t x, std::uint32_t y) { return kDither[y % 4][x % 4] / 16.0 - 0.5; }

float to_linear(std::uint8_t byte) { return srgb_to_linear(byte); }
float to_srgb(float l) { return linear_to_srgb(l); }

// A level of 100.3 becomes 101 with offset 0.25 and 100 with -0.25, so an area averages out near
// the true value. Whole levels never change: even 100 - 0.5 rounds back up to 100. The clamp comes
// before the cast because converting an out-of-range double to a byte is undefined.
std::uint8_t dithered(double v, double offset) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v + offset), 0.0, 255.0));
}

// A stop with its colour text already parsed, so that the pixel loops do no text work.
struct ParsedStop {
  std::uint32_t colour;
  double position;
};

std::uint32_t sample_parsed(std::span<const ParsedStop> stops, std::uint32_t x, std::uint32_t y, double t) {
  if (stops.empty()) return rgba_word(0, 0, 0, 255);
  if (stops.size() == 1) return stops[0].colour;
  t = std::clamp(t, 0.0, 1.0);
  // At or beyond the outer stops the colour is returned exactly, without mixing or dithering.
  if (t <= stops.front().position) return stops.front().colour;
  if (t >= stops.back().position) return stops.back().colour;
  std::size_t i = 0;
  // The first pair in list order that encloses t wins. Stops out of order may leave t in no pair,
  // and the last colour is used then.
  for (; i + 1 < stops.size(); ++i)
    if (stops[i].position <= t && t <= stops[i + 1].position) break;
  if (i + 1 >= stops.size()) return stops.back().colour;
  const double span = stops[i + 1].position - stops[i].position;
  // For stops at 0.2 and 0.8, t = 0.5 gives 0.3 / 0.6 = 0.5. Two stops at one position would
  // divide by zero, so they take the first one's colour.
  const double f = span > 0 ? (t - stops[i].position) / span : 0.0;
  const std::uint32_t a = stops[i].colour, b = stops[i + 1].colour;
  const double offset = dither_offset(x, y);
  const float ff = static_cast<float>(f);
  std::uint8_t ch[3];
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t ca = (a >> (8 * c)) & 0xff, cb = (b >> (8 * c)) & 0xff;
    double v = ca;
    // Equal channels skip the trip through linear light, whose rounding could shift the level;
    // dithering leaves a whole level as it is.
    if (ca != cb) {
      const float la = to_linear(ca), lb = to_linear(cb);
      // Halfway from black to white is 0.5 in linear light, which comes out near level 187.5
      // rather than 127.5.
      v = std::clamp(to_srgb(la + ff * (lb - la)), 0.0f, 1.0f) * 255.0f;
    }
    ch[c] = dithered(v, offset);
  }
  const double aa = alpha_of(a), ab = alpha_of(b);
  // Alpha is mixed straight, without the linear-light curve, but shares the pixel's dither offset
  // with the colours.
  return rgba_word(ch[0], ch[1], ch[2], dithered(aa + f * (ab - aa), offset));
}

void render_gradient(const GradientConfig& g, Canvas& out) {
  std::vector<ParsedStop> stops;
  stops.reserve(g.stops.size());
  for (const GradientStop& s : g.stops) stops.push_back({parse_hex_color(s.color), s.position});
  const double w = out.width, h = out.height;
  std::vector<double> t_of_x;
  if (g.type == GradientKind::linear) {
    constexpr double kDegToRad = 0.017453292519943295;
    const double s = std::sin(g.angle * kDegToRad), c = std::cos(g.angle * kDegToRad);
    // Distance along the gradient's direction. Rows count downwards, hence the minus: 0 degrees
    // runs from bottom to top, 90 degrees from left to right.
    auto p = [&](double x, double y) { return x * s - y * c; };
    // The extreme corners map to 0 and 1, whatever the angle. On a 200 by 100 canvas at 90 degrees
    // they are 0 and 200, so column 50 gets t = 0.25.
    const double corners[4] = {p(0, 0), p(w, 0), p(0, h), p(w, h)};
    const double lo = *std::min_element(corners, corners + 4);
    const double hi = *std::max_element(corners, corners + 4);
    const double range = hi - lo;
    for (std::uint32_t y = 0; y < out.height; ++y) {
      std::uint8_t* row = out.row(y);
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const double t = range > 0 ? (p(x, y) - lo) / range : 0.0;
        write_pixel(row + std::size_t{x} * 4, sample_parsed(stops, x, y, t));
      }
    }
    return;
  }
  const double cx = w / 2, cy = h / 2;
  const double r2 = cx * cx + cy * cy;
  // Half the diagonal, so t reaches 1 at the corners: a 6 by 8 canvas has radius 5, and pixel (0,
  // 0) lies exactly 5 from the centre.
  const double radius = std::sqrt(r2);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const double t = r2 > 0 ? std::hypot(x - cx, y - cy) / radius : 0.0;
      write_pixel(row + std::size_t{x} * 4, sample_parsed(stops, x, y, t));
    }
  }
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

// White space goes before the "#" signs, so a space after "#" stays and counts: "# fff" is read as
// four digits, with red 0 and the last "f" as alpha. The length is in bytes.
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

// Parses every stop on each call; render_gradient parses once and samples the parsed stops
// directly for its pixels.
std::uint32_t sample_gradient(std::span<const GradientStop> stops, std::uint32_t x, std::uint32_t y, double t) {
  std::vector<ParsedStop> parsed;
  parsed.reserve(stops.size());
  for (const GradientStop& s : stops) parsed.push_back({parse_hex_color(s.color), s.position});
  return sample_parsed(parsed, x, y, t);
}

void render_background_cpu(const BackgroundConfig& config, Canvas& out) {
  if (out.empty()) return;
  if (const auto* solid = std::get_if<BackgroundConfig::Solid>(&config.kind)) {
    out.fill(parse_hex_color(solid->color));
  } else if (const auto* gradient = std::get_if<BackgroundConfig::Gradient>(&config.kind)) {
    render_gradient(gradient->gradient, out);
  } else if (const auto* image = std::get_if<BackgroundConfig::Image>(&config.kind)) {
    render_image(image->path, out);
  }
}

Canvas render_background_cpu(std::uint32_t width, std::uint32_t height, const BackgroundConfig& config) {
  auto out = Canvas::create(width, height);
  if (!out) return Canvas{};
  render_background_cpu(config, *out);
  // `*out` is not a plain local variable, so without the explicit move the return would not move
  // the canvas out of its wrapper.
  return std::move(*out);
}

}  // namespace tapeloom
