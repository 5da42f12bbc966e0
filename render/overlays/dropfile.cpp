/*
 * Draws the cards for dropped files and works out where card and cursor are at each frame.
 * build_dropfile_track turns the records into gestures with precomputed frame boundaries, plus
 * waypoints for the cursor. build_dropfile_card_pictures then draws one card per gesture, and
 * dropfile_frame pairs gesture i with card i, so both lists must keep the same order. The cursor
 * it returns is meant for apply_dropfile_cursor.
 */
#include "render/overlays/dropfile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "render/draw/draw.hpp"
#include "render/draw/image_load.hpp"
#include "render/overlays/overlay_track.hpp"
#include "render/draw/resize.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Alpha is 0 here because with_alpha puts in each ring's own.
constexpr std::uint32_t kShadow = rgba_word(15, 23, 42, 0);
constexpr std::uint32_t kBackBorder = rgba_word(203, 209, 221);
constexpr std::uint32_t kOffWhite = rgba_word(252, 252, 253);
constexpr std::uint32_t kWhite = rgba_word(255, 255, 255);
constexpr std::uint32_t kThumbPlaceholder = rgba_word(210, 214, 222);
constexpr std::uint32_t kBubbleRed = rgba_word(0xff, 0x3b, 0x30);

// The thumbnail window on the card, and its corner radius.
constexpr std::int32_t kThumbX = 37, kThumbY = 37;
constexpr std::uint32_t kThumbW = 102, kThumbH = 136;
constexpr double kThumbRadius = 9;

// Alpha sits in the top byte of the word; whatever alpha `rgb` had is discarded.
std::uint32_t with_alpha(std::uint32_t rgb, std::uint8_t a) { return (rgb & 0xffffff) | std::uint32_t{a} << 24; }

// A soft shadow under a card of the front card's size whose top-left corner
// is (x, y), as 14 widening rings; `strength` is the innermost ring's alpha.
void draw_card_shadow(Canvas& card, std::int32_t x, std::int32_t y, double strength) {
  // Widest ring first; the smaller ones blend on top, so the shadow darkens towards the card. At
  // strength 86, ring 1 has alpha 12.
  for (std::int32_t r = 14; r >= 1; --r) {
    const double a = std::pow(1.0 - r / 14.0, 1.4) * strength * 0.16;
    // Rings too faint to matter are skipped: at strength 86, ring 13 comes to 0.34 and ring 12 to
    // 0.90, so drawing starts at 12.
    if (a < 0.4) continue;
    // Each side grows by r, hence 2r on the size and r on the corner radius. The extra 5 in y
    // drops the shadow below the card.
    fill_rounded_rect(card, x - r, y + 5 - r, 116 + 2 * static_cast<std::uint32_t>(r),
                      150 + 2 * static_cast<std::uint32_t>(r), 12 + static_cast<std::uint32_t>(r),
                      with_alpha(kShadow, round_to<std::uint8_t>(a)));
  }
}

// The picture cut to the thumbnail window: enlarged to cover it (Catmull-Rom),
// centred, blended with its own alpha inside hard rounded corners.
void draw_thumbnail(Canvas& card, const Canvas& image) {
  if (image.empty()) {
    fill_rounded_rect(card, kThumbX, kThumbY, kThumbW, kThumbH, 9, kThumbPlaceholder);
    return;
  }
  // The larger ratio makes the picture cover the window on both axes. A 408 x 272 image gives 0.25
  // and 0.5, so it is scaled to 204 x 136 and cropped from x = 51.
  const double k = std::max(double(kThumbW) / image.width, double(kThumbH) / image.height);
  // Rounding up and the lower bound keep w and h at least the window's size; otherwise the
  // unsigned w - kThumbW below would wrap.
  const std::uint32_t w = std::max(saturate_cast<std::uint32_t>(std::ceil(image.width * k)), kThumbW);
  const std::uint32_t h = std::max(saturate_cast<std::uint32_t>(std::ceil(image.height * k)), kThumbH);
  // Only the centre window is kept, so only it is resampled.
  auto window = Canvas::create(kThumbW, kThumbH);
  Resizer resizer;
  if (!window) {
    fill_rounded_rect(card, kThumbX, kThumbY, kThumbW, kThumbH, 9, kThumbPlaceholder);
    return;
  }
  resizer.resize_window(image, w, h, (w - kThumbW) / 2, (h - kThumbH) / 2, *window, ResampleFilter::catmull_rom);
  for (std::uint32_t v = 0; v < kThumbH; ++v) {
    for (std::uint32_t u = 0; u < kThumbW; ++u) {
      const double cu = u + 0.5, cv = v + 0.5;
      const bool corner_x = cu < kThumbRadius || cu > kThumbW - kThumbRadius;
      const bool corner_y = cv < kThumbRadius || cv > kThumbH - kThumbRadius;
      // The distance test applies only inside the four corner squares. Pixel (0, 0) lies 12.0 from
      // the corner's centre and is cut; (2, 2) lies 9.2 from it and stays under the 9.5 limit.
      if (corner_x && corner_y) {
        const double ox = cu < kThumbRadius ? kThumbRadius : kThumbW - kThumbRadius;
        const double oy = cv < kThumbRadius ? kThumbRadius : kThumbH - kThumbRadius;
        if (std::hypot(cu - ox, cv - oy) > kThumbRadius + 0.5) continue;
      }
      const std::uint32_t px = read_pixel(window->at(u, v));
      if (alpha_of(px) == 0) continue;
      blend_pixel(card.at(kThumbX + u, kThumbY + v), px);
    }
  }
}

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The badge text: upper-cased, at most four characters.
std::string badge_text(std::string_view ext) {
  std::size_t pos = 0;
  // Counting code points, not bytes, avoids cutting a multi-byte character in half. "numbers"
  // becomes "NUMB".
  for (int n = 0; n < 4 && pos < ext.size(); ++n) next_code_point(ext, pos);
  std::string out(ext.substr(0, pos));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Text drawn twice, one pixel apart, for weight.
void draw_bold(Canvas& card, Font& font, std::string_view text, float size, std::int32_t x, std::int32_t y) {
  font.draw_text(card, text, size, x, y, kWhite);
  font.draw_text(card, text, size, x + 1, y, kWhite);
}

bool point_usable(double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= kMaxOverlayExtent &&
         std::abs(y) <= kMaxOverlayExtent;
}

// A wrapped sum would put a gesture's end before its start; saturating keeps start <= travel end
// <= settle end <= arrival.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

// Expects the extension without its dot: ".pdf" matches nothing and gets the grey.
std::uint32_t extension_badge_color(std::string_view ext) {
  const std::string e = lower_ascii(ext);
  if (e == "md" || e == "doc" || e == "docx" || e == "txt" || e == "rtf") return rgba_word(0x2f, 0x56, 0xb0);
  if (e == "xls" || e == "xlsx" || e == "numbers") return rgba_word(0x21, 0x86, 0x47);
  if (e == "csv") return rgba_word(0x1f, 0x8f, 0x4e);
  if (e == "pdf") return rgba_word(0xd4, 0x45, 0x3b);
  return rgba_word(0x8a, 0x8f, 0x9c);
}

// Coverage falls from 1 to 0 over one pixel around the edge: at r = 23 it is full up to a distance
// of 22.5, half at 23 and zero from 23.5.
void fill_count_bubble(Canvas& card, double r, std::uint32_t colour) {
  constexpr std::int64_t cx = 146, cy = 30;
  const std::int64_t reach = static_cast<std::int64_t>(std::ceil(r)) + 1;
  for (std::int64_t j = -reach; j <= reach; ++j) {
    for (std::int64_t i = -reach; i <= reach; ++i) {
      const double coverage = std::clamp(r + 0.5 - std::sqrt(double(i * i + j * j)), 0.0, 1.0);
      const auto a = round_to<std::uint8_t>(coverage * 255);
      const std::int64_t x = cx + i, y = cy + j;
      // The bounds are tested while x and y are still signed, before the casts would turn a
      // negative into a huge index.
      if (a == 0 || x < 0 || y < 0 || x >= card.width || y >= card.height) continue;
      blend_pixel(card.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), with_alpha(colour, a));
    }
  }
}

Canvas build_dropfile_cards(std::span<const DropFileToken> files, Font& font) {
  auto made = Canvas::create(kDropCardWidth, kDropCardHeight);
  if (!made) return Canvas{};
  Canvas card = std::move(*made);
  if (files.empty()) return card;
  const std::size_t count = files.size();

  // Farthest card first, so nearer ones cover it. Three or more files give i = 2 then 1; a single
  // file starts at 0 and draws none. The farthest, border included, ends at (173, 205), inside the
  // 176 x 210 canvas.
  for (std::int32_t i = static_cast<std::int32_t>(std::min<std::size_t>(count, 3)) - 1; i >= 1; --i) {
    draw_card_shadow(card, 13 * i + 30, 12 * i + 30, 60.2);
    // The border is a card one pixel larger on each side, mostly covered by the next fill.
    fill_rounded_rect(card, 13 * i + 29, 12 * i + 29, 118, 152, 13, kBackBorder);
    fill_rounded_rect(card, 13 * i + 30, 12 * i + 30, 116, 150, 12, kOffWhite);
  }

  const DropFileToken& front = files.front();
  // Stays empty for other kinds and for failed loads; both then take the off-white face below.
  std::optional<Canvas> picture;
  if (front.kind == DropFileKind::image) {
    if (auto image = load_image_rgba(front.path)) picture = std::move(*image);
  }
  draw_card_shadow(card, 30, 30, 86);
  if (picture) {
    fill_rounded_rect(card, 30, 30, 116, 150, 12, kWhite);
    draw_thumbnail(card, *picture);
  } else {
    fill_rounded_rect(card, 30, 30, 116, 150, 12, kOffWhite);
  }

  // Drawn after the thumbnail, whose window reaches down to y = 173 and so lies under the badge.
  fill_rounded_rect(card, 41, 139, 58, 30, 6, extension_badge_color(front.ext));
  const std::string label = badge_text(front.ext);
  // Centres the label in the 58-pixel badge: a label 40 wide starts at x = 50.
  const float tx = 41.0f + (58.0f - font.measure_text(label, 19.0f)) / 2.0f;
  draw_bold(card, font, label, 19.0f, saturate_cast<std::int32_t>(std::trunc(tx)), 143);

  if (count != 1) {
    // The red disc on the larger white one leaves a white ring two pixels wide.
    fill_count_bubble(card, 23, kWhite);
    fill_count_bubble(card, 21, kBubbleRed);
    const std::string number = std::to_string(count);
    const float x = 146.0f - font.measure_text(number, 22.0f) / 2.0f;
    draw_bold(card, font, number, 22.0f, saturate_cast<std::int32_t>(std::trunc(x)), 19);
  }
  return card;
}

std::vector<DropFileCard> build_dropfile_card_pictures(std::span<const DropFileGesture> gestures, Font& font) {
  std::vector<DropFileCard> cards(gestures.size());
  for (std::size_t i = 0; i < gestures.size(); ++i) {
    // Equal file lists share the earlier card's picture and scaler by pointer. Cards before i are
    // already filled, so the first match ends the search.
    for (std::size_t j = 0; j < i && !cards[i].picture; ++j)
      if (gestures[j].files == gestures[i].files) cards[i] = cards[j];
    if (cards[i].picture) continue;
    // The pointer is set even when the canvas could not be created, so a later gesture with the
    // same files still finds a card to share.
    cards[i].picture = std::make_shared<const Canvas>(build_dropfile_cards(gestures[i].files, font));
    cards[i].scaler = std::make_shared<OverlayScaler>();
    cards[i].scaler->plan(kDropCardWidth, kDropCardHeight);
  }
  return cards;
}

DropFileTrack build_dropfile_track(std::span<const MetadataEvent> events, std::uint32_t fps,
                                   std::uint32_t output_width, std::uint32_t output_height) {
  DropFileTrack track;
  const double aspect = output_height == 0 ? 1.0 : double(output_width) / output_height;
  for (const MetadataEvent& e : events) {
    const auto* d = std::get_if<events::DropFile>(&e);
    if (!d) continue;
    if (!point_usable(d->start.x, d->start.y) || !overlay_rect_usable(d->target)) {
      log_warn(kLog, "drop_file at frame {}: start ({}, {}) or target ({}, {}, {}, {}) is not finite or out of "
               "range; ignoring it", d->frame, d->start.x, d->start.y, d->target.x, d->target.y, d->target.w,
               d->target.h);
      continue;
    }
    DropFileGesture g;
    g.easing = d->easing;
    g.files = d->files;
    g.start_frame = d->frame;
    // At least one frame of travel, because dropfile_frame divides by this length. At 30 fps, a
    // drop at frame 100 with 500 ms of travel and 100 ms of settling has its boundaries at 115,
    // 118 and 124.
    g.travel_end = saturating_add(d->frame, std::max<std::uint64_t>(1, frame_for_ms(d->duration_ms, fps)));
    g.settle_end = saturating_add(g.travel_end, frame_for_ms(d->settle_ms, fps));
    g.arrival = saturating_add(g.settle_end, frame_for_ms(200, fps));
    g.start = d->start;
    g.target = {d->target.x + d->target.w / 2, d->target.y + d->target.h / 2};
    g.card_w = kDropCardWidthFraction;
    // The picture's 210:176 ratio gives the height in units of the width; the aspect turns it into
    // a fraction of the height. At 16:9 that is about 0.18.
    g.card_h = kDropCardWidthFraction * (double(kDropCardHeight) / kDropCardWidth) * aspect;
    g.materialize = d->style == DropFileStyle::materialize;
    // A materializing card has no lift, so the cursor is not sent to its start point.
    if (!g.materialize) track.waypoints.push_back({d->frame, d->start});
    track.waypoints.push_back({g.arrival, g.target});
    track.gestures.push_back(std::move(g));
  }
  return track;
}

std::optional<DropFileFrame> dropfile_frame(std::span<const DropFileGesture> gestures, std::span<DropFileCard> cards,
                                            std::uint64_t f) {
  for (std::size_t i = 0; i < gestures.size(); ++i) {
    const DropFileGesture& g = gestures[i];
    // The end is exclusive: at the arrival frame the card is gone and a later gesture may take
    // over. Where gestures overlap, the earlier in the list wins.
    if (f < g.start_frame || f >= g.arrival) continue;
    DropFileCard* card = i < cards.size() ? &cards[i] : nullptr;
    const double travel = static_cast<double>(g.travel_end - g.start_frame);
    // Capping f at the travel end holds progress at 1 through the settling and the fade, so the
    // card rests on the target.
    const double p0 = std::min(static_cast<double>(std::min(f, g.travel_end) - g.start_frame) / travel, 1.0);
    const double p = g.easing ? cubic_bezier_eval(*g.easing, p0) : p0;
    // Uses the linear progress, not the eased one, so the fade-in always ends a quarter of the way
    // through the travel time.
    const double appear = g.materialize ? std::clamp(4 * p0, 0.0, 1.0) : 1.0;
    double fade = 1.0;
    if (f >= g.settle_end) {
      const double span = static_cast<double>(std::max<std::uint64_t>(g.arrival - g.settle_end, 1));
      // With settle end 118 and arrival 124, the opacity factor is 1 at 118, 0.5 at 121 and 1/6 at
      // 123, the last frame drawn.
      fade = 1.0 - std::min(static_cast<double>(f - g.settle_end) / span, 1.0);
    }
    const Vec2 c{g.start.x + (g.target.x - g.start.x) * p, g.start.y + (g.target.y - g.start.y) * p};
    DropFileFrame out;
    // The record only borrows the picture and the scaler, so `cards` must outlive its use.
    out.card = {.state = {.x = c.x - g.card_w / 2,
                          .y = c.y - g.card_h / 2,
                          .w = g.card_w,
                          .h = g.card_h,
                          .opacity = appear * fade,
                          .z = std::numeric_limits<double>::max()},
                .pixels = card && card->picture ? ImageView(*card->picture) : ImageView{},
                .version = 0,
                .scaler = card ? card->scaler.get() : nullptr,
                .anchor = OverlayAnchor::relative,
                .fixed_size = false};
    // The cursor holds the card above its middle, 0.18 of the card height below the top edge.
    out.cursor = {.position = {c.x, c.y - 0.32 * g.card_h}, .style = kDropCursorStyle};
    return out;
  }
  return std::nullopt;
}

std::vector<CursorWaypoint> dropfile_cursor_waypoints(const DropFileTrack& track) {
  std::vector<CursorWaypoint> out;
  out.reserve(track.waypoints.size());
  for (const DropFileWaypoint& w : track.waypoints) out.push_back({w.frame, w.at.x, w.at.y});
  return out;
}

// Overwrites position, style and visibility; other fields of the cursor frame keep what the cursor
// plan gave them.
void apply_dropfile_cursor(CursorFrame& cursor, const DropFileCursor& drop) {
  cursor.position = drop.position;
  cursor.style = drop.style;
  cursor.visible = true;
}

}  // namespace tapeloom
