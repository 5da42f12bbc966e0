#include "render/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/numeric.hpp"
#include "render/background/background.hpp"
#include "render/window/chrome.hpp"
#include "render/draw/draw.hpp"
#include "render/window/phone.hpp"
#include "render/window/source_crop.hpp"
#include "render/window/window_corners.hpp"

namespace tapeloom {
namespace {

// Adds the time from its construction to its end of scope to one slot.
class StageTimer {
 public:
  StageTimer(CompositeTimings& t, CompositeStage s) : slot_(t[static_cast<std::size_t>(s)]) {}
  ~StageTimer() { slot_ += std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - start_); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  Nanos& slot_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::uint32_t round_u32(double v) { return saturate_cast<std::uint32_t>(std::round(v)); }
std::int64_t round_i64(double v) { return saturate_cast<std::int64_t>(std::round(v)); }

}  // namespace

bool is_zoomed(const NormalizedRect& z) { return z.w < 0.999 || z.h < 0.999; }

ZoomCamera zoom_camera(const NormalizedRect& z, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const double W = canvas_width, H = canvas_height;
  ZoomCamera c;
  c.width = std::max(std::round(z.w * W), 1.0);
  c.height = std::max(std::round(z.h * H), 1.0);
  if (std::isnan(c.width)) c.width = 1;
  if (std::isnan(c.height)) c.height = 1;
  const double centre_x = (z.x + z.w / 2) * W, centre_y = (z.y + z.h / 2) * H;
  double ox = std::round(centre_x - c.width / 2), oy = std::round(centre_y - c.height / 2);
  if (std::isnan(ox)) ox = 0;
  if (std::isnan(oy)) oy = 0;
  c.x = std::clamp(ox, 0.0, std::max(W - c.width, 0.0));
  c.y = std::clamp(oy, 0.0, std::max(H - c.height, 0.0));
  c.scale_x = W / c.width;
  c.scale_y = H / c.height;
  return c;
}

ZoomCamera exact_zoom_camera(const NormalizedRect& z, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const double W = canvas_width, H = canvas_height;
  ZoomCamera c;
  c.width = std::isnan(z.w) ? 1.0 : std::max(z.w * W, 1.0);
  c.height = std::isnan(z.h) ? 1.0 : std::max(z.h * H, 1.0);
  const double centre_x = (z.x + z.w / 2) * W, centre_y = (z.y + z.h / 2) * H;
  double ox = centre_x - c.width / 2, oy = centre_y - c.height / 2;
  if (!std::isfinite(ox)) ox = 0;
  if (!std::isfinite(oy)) oy = 0;
  c.x = std::clamp(ox, 0.0, std::max(W - c.width, 0.0));
  c.y = std::clamp(oy, 0.0, std::max(H - c.height, 0.0));
  c.scale_x = W / c.width;
  c.scale_y = H / c.height;
  return c;
}

Result<Compositor> Compositor::create(const OutputConfig& output, const BackgroundConfig& background,
                                      const ChromeConfig& chrome, const CursorConfig& cursor,
                                      const KeyboardConfig& keyboard, const SourceGeometry& source) {
  auto layout = window_layout(output, chrome, cursor.scale, source);
  if (!layout) return fail(std::move(layout.error()));
  Compositor c;
  c.layout_ = *layout;
  c.style_ = chrome.style;
  c.cursor_config_ = cursor;
  c.bands_ = std::make_unique<RowBands>(RowBands::default_threads());
  c.keyboard_config_ = keyboard;
  auto bg = Canvas::create(c.layout_.canvas_width, c.layout_.canvas_height);
  if (!bg) return fail(std::move(bg.error()).context("output canvas"));
  c.background_ = std::move(*bg);
  render_background_cpu(background, c.background_, c.bands_.get());
  if (chrome.style != ChromeStyle::none && chrome.style != ChromeStyle::phone && c.layout_.bar_height != 0)
    c.title_bar_ = draw_window_chrome(chrome, c.layout_.content_width, c.layout_.bar_height);
  if (c.layout_.phone) {
    if (auto st = copy_image(c.background_, c.phone_body_); !st) return fail(std::move(st.error()).context("phone body"));
    draw_phone_body(c.phone_body_, *c.layout_.phone);
    c.phone_status_items_ = chrome.status_bar;
    c.own_status_bar_ = StatusBarState::initial(chrome.status_bar_bg);
  }
  return c;
}

Result<Compositor> Compositor::create(const ProjectConfig& config, const SourceGeometry& source) {
  return create(config.output, config.background, config.chrome, config.cursor, config.keyboard, source);
}

void Compositor::prepare_content(ImageView frame, PixelSpan writable, RowVersions versions,
                                 CompositeTimings& timings) {
  StageTimer timer(timings, CompositeStage::src_crop);
  const ImageView page = crop_source(frame, layout_.crop);
  content_ = page;
  content_versions_ = {};
  const bool writable_frame = writable.data == frame.data && writable.width == frame.width &&
                              writable.height == frame.height && writable.stride == frame.stride && !page.empty();
  const PixelSpan in_place = writable_frame ? PixelSpan(writable.data + (page.data - frame.data), page.width,
                                                        page.height, page.stride)
                                            : PixelSpan{};
  if (const RowVersions page_versions = crop_versions(frame, page, versions); page_versions.known()) {
    prepare_kept_content(page, in_place, page_versions);
    return;
  }
  if (!needs_cleaning(page, layout_.native_source_diameter, style_)) return;
  if (writable_frame) {
    clean_corners(in_place, layout_.native_source_diameter, style_);
    clean_edges(in_place);
    return;
  }
  cleaned_valid_ = false;
  if (!copy_image(page, cleaned_)) {
    content_ = ImageView{};
    return;
  }
  clean_corners(cleaned_, layout_.native_source_diameter, style_);
  clean_edges(cleaned_);
  content_ = cleaned_;
}

namespace {

// Every pixel clean_corners and clean_edges may write in `page`: the rows
// of the corner squares and the edge walks at the top and the bottom, and
// the three columns at each side of the rows between. Saved into `saved`
// (grown once) or, with `back`, written back from it.
void keep_cleaned_pixels(PixelSpan page, std::uint32_t diameter, std::vector<std::uint8_t>& saved, bool back) {
  const std::uint32_t h = page.height, w = page.width;
  const std::uint32_t edge_rows = std::min(h, std::max(3u, diameter));
  const bool whole_rows = w < 6 || 2 * std::uint64_t{edge_rows} >= h;
  const std::size_t row_bytes = std::size_t{w} * 4, side = 3 * 4;
  const std::size_t need = whole_rows ? row_bytes * h : 2 * row_bytes * edge_rows + 2 * side * (h - 2 * edge_rows);
  if (!back && saved.size() < need) saved.resize(need);
  std::uint8_t* at = saved.data();
  const auto move = [&](std::uint8_t* pixels, std::size_t bytes) {
    if (back) std::memcpy(pixels, at, bytes);
    else std::memcpy(at, pixels, bytes);
    at += bytes;
  };
  if (whole_rows) {
    for (std::uint32_t y = 0; y < h; ++y) move(page.row(y), row_bytes);
    return;
  }
  for (std::uint32_t y = 0; y < edge_rows; ++y) move(page.row(y), row_bytes);
  for (std::uint32_t y = h - edge_rows; y < h; ++y) move(page.row(y), row_bytes);
  for (std::uint32_t y = edge_rows; y < h - edge_rows; ++y) {
    move(page.row(y), side);
    move(page.row(y) + row_bytes - side, side);
  }
}

}  // namespace

void Compositor::put_back_page() {
  if (!page_cleaned_in_place_.data) return;
  keep_cleaned_pixels(page_cleaned_in_place_, layout_.native_source_diameter, page_pixels_before_cleaning_, true);
  page_cleaned_in_place_ = {};
}

void Compositor::prepare_kept_content(ImageView page, PixelSpan in_place, RowVersions versions) {
  // The content is the cleaned page (the page itself where cleaning would
  // change nothing), kept across frames as well: only rows
  // changed since it was last cleaned are copied and cleaned again. Outside
  // the top and bottom bands cleaning works on a row alone; in a band, on
  // the band together, so a band is cleaned again whenever any of its rows
  // changed, and its rows' versions are the band's newest.
  const std::uint32_t h = page.height, D = layout_.native_source_diameter;
  const std::uint32_t band = cleaning_band_rows(page.width, h, D);
  const bool one_band = 2 * std::uint64_t{band} >= h;
  content_rows_.resize(h);
  std::copy(versions.rows.begin(), versions.rows.end(), content_rows_.begin());
  const auto band_max = [&](std::uint32_t begin, std::uint32_t end) {
    std::fill(content_rows_.begin() + begin, content_rows_.begin() + end,
              *std::max_element(content_rows_.begin() + begin, content_rows_.begin() + end));
  };
  if (one_band) {
    band_max(0, h);
  } else {
    band_max(0, band);
    band_max(h - band, h);
  }
  // A band's rows share its newest version: the first row's and the last's.
  const std::uint64_t top_version = content_rows_.front(), bottom_version = content_rows_.back();
  content_versions_ = {content_rows_, versions.serial};

  // Whether cleaning would change anything, known per row (per band in the
  // bands) and looked at again only where rows changed. When it would not,
  // the page itself is the content and the cleaned copy waits.
  const bool rescan = !scan_valid_ || dark_rows_.size() != h || scan_width_ != page.width ||
                      versions.serial < scan_serial_;
  if (rescan) {
    dark_rows_.assign(h, 0);
    dark_count_ = 0;
  }
  const auto dark = [&](std::uint32_t begin, std::uint32_t end) {
    return needs_cleaning_rows(page, D, style_, begin, end);
  };
  bool needed;
  if (one_band) {
    if (rescan || top_version > scan_serial_) dark_top_ = dark(0, h);
    needed = dark_top_;
  } else {
    if (rescan || top_version > scan_serial_) dark_top_ = dark(0, band);
    if (rescan || bottom_version > scan_serial_) dark_bottom_ = dark(h - band, h);
    for (std::uint32_t y = band; y < h - band; ++y) {
      if (!rescan && versions.rows[y] <= scan_serial_) continue;
      const std::uint8_t now = dark(y, y + 1) ? 1 : 0;
      dark_count_ = dark_count_ - dark_rows_[y] + now;
      dark_rows_[y] = now;
    }
    needed = dark_top_ || dark_bottom_ || dark_count_ != 0;
  }
  scan_serial_ = versions.serial;
  scan_width_ = page.width;
  scan_valid_ = true;
  if (!needed) return;

  const bool whole =
      !cleaned_valid_ || cleaned_.width != page.width || cleaned_.height != h || versions.serial < cleaned_serial_;
  // Most rows changed (a scroll): copying them would cost more than
  // cleaning the page where it lies, which is then put back as it was once
  // the frame is composed. The cleaned copy waits for a stiller page.
  std::uint32_t changed = h;
  if (!whole) changed = static_cast<std::uint32_t>(
      std::ranges::count_if(versions.rows, [&](std::uint64_t v) { return v > cleaned_serial_; }));
  if (in_place.data && 2 * std::uint64_t{changed} > h) {
    keep_cleaned_pixels(in_place, D, page_pixels_before_cleaning_, false);
    page_cleaned_in_place_ = in_place;
    clean_corners(in_place, D, style_);
    clean_edges(in_place);
    return;
  }
  if (whole && !cleaned_.reshape(page.width, h)) {
    cleaned_valid_ = false;
    content_ = ImageView{};
    content_versions_ = {};
    return;
  }
  const std::size_t bytes = std::size_t{page.width} * 4;
  const auto copy_rows = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) std::memcpy(cleaned_.row(y), page.row(y), bytes);
  };
  if (one_band) {
    if (whole || top_version > cleaned_serial_) {
      copy_rows(0, h);
      clean_corners(cleaned_, D, style_);
      clean_edges(cleaned_);
    }
  } else {
    const bool top = whole || top_version > cleaned_serial_;
    const bool bottom = whole || bottom_version > cleaned_serial_;
    if (top) copy_rows(0, band);
    if (bottom) copy_rows(h - band, h);
    run_in_bands(bands_.get(), h - 2 * band, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = band + begin; y < band + end; ++y) {
        if (!whole && versions.rows[y] <= cleaned_serial_) continue;
        copy_rows(y, y + 1);
        clean_row_edges(cleaned_, y, y + 1);
      }
    });
    if (top) clean_band(cleaned_, D, style_, true);
    if (bottom) clean_band(cleaned_, D, style_, false);
  }
  cleaned_serial_ = versions.serial;
  cleaned_valid_ = true;
  content_ = cleaned_;
}

FramePlacement Compositor::draw_window_unzoomed(Canvas& out, const Canvas& base, CompositeTimings& timings) {
  const CanvasLayout& l = layout_;
  // The content is resized first: when it is opaque, the background under it
  // need not be copied, since the content overwrites all of it.
  ImageView content;
  bool opaque = false;
  {
    StageTimer timer(timings, CompositeStage::content_resize);
    const std::uint32_t w = std::max(l.content_width, 1u), h = std::max(l.content_height, 1u);
    if (content_.width == w && content_.height == h) {
      content = content_;
      opaque = is_opaque(content);
    } else if (resized_.reshape(w, h)) {
      opaque = content_resizer_.resize(content_, resized_, ResampleFilter::catmull_rom, bands_.get(),
                                       content_versions_);
      content = resized_;
    }
  }
  {
    StageTimer timer(timings, CompositeStage::background);
    if (opaque) copy_image_around(out, base, l.content_x, l.content_y, content.width, content.height, bands_.get());
    else copy_image_at(out, base, 0, 0, bands_.get());
  }
  {
    StageTimer timer(timings, CompositeStage::chrome);
    if (!title_bar_.empty()) blend_image(out, title_bar_, l.window_x, l.window_y);
  }
  {
    StageTimer timer(timings, CompositeStage::overlay);
    if (opaque) copy_image_at(out, content, l.content_x, l.content_y, bands_.get());
    else blend_image(out, content, l.content_x, l.content_y);
  }
  RoundedOutline outline;
  {
    StageTimer timer(timings, CompositeStage::rounded_corners);
    outline = round_window_corners({l.corner_radius, l.native_radius}, out, base,
                                   {l.window_x, l.window_y, l.window_width, l.window_height}, l.bar_height, 1.0);
  }
  return {.content_x = l.content_x, .content_y = l.content_y, .content_w = l.content_width,
          .content_h = l.content_height, .magnification = 1.0, .outline = outline};
}

bool Compositor::background_named(const Canvas& base, std::uint64_t version) const {
  return &base == &background_ || version != 0;
}

const Canvas& Compositor::enlarge_background(const Canvas& base, std::uint64_t version, const ZoomCamera& cam,
                                             bool exact) {
  const CanvasLayout& l = layout_;
  // The session background never changes, and a per-frame one only with
  // its version, so the enlarged part does not either while the camera holds.
  const std::uint64_t key = &base == &background_ ? 0 : version;
  const bool same = zoomed_bg_valid_ && &base == zoomed_bg_base_ && key == zoomed_bg_version_ &&
                    cam == zoomed_bg_camera_ && exact == zoomed_bg_exact_;
  if (!same && zoomed_bg_.reshape(l.canvas_width, l.canvas_height)) {
    if (exact) {
      // Each canvas pixel takes the background where its centre falls under
      // the camera.
      resizer_.resize_mapped(base, zoomed_bg_, {1.0 / cam.scale_x, cam.x}, {1.0 / cam.scale_y, cam.y},
                             ResampleFilter::catmull_rom, AlphaHandling::alpha_weighted, bands_.get());
    } else {
      const ImageView part =
          ImageView(base).crop(saturate_cast<std::uint32_t>(cam.x), saturate_cast<std::uint32_t>(cam.y),
                               saturate_cast<std::uint32_t>(cam.width), saturate_cast<std::uint32_t>(cam.height));
      resizer_.resize(part, zoomed_bg_, ResampleFilter::catmull_rom, AlphaHandling::alpha_weighted, bands_.get());
    }
    zoomed_bg_camera_ = cam;
    zoomed_bg_base_ = &base;
    zoomed_bg_version_ = key;
    zoomed_bg_exact_ = exact;
    zoomed_bg_valid_ = background_named(base, version);
  }
  return zoomed_bg_;
}

// The enlarged background goes only around an opaque page that was drawn,
// which covers the rest.
void Compositor::paste_enlarged_background(Canvas& out, const Canvas& enlarged, const ScaledPiece& piece) const {
  if (enlarged.pixels.size() != out.pixels.size()) return;
  if (piece.drawn && piece.opaque)
    copy_image_around(out, enlarged, piece.x, piece.y, zoomed_piece_.width, zoomed_piece_.height, bands_.get());
  else
    copy_image_at(out, enlarged, 0, 0, bands_.get());
}

// The zoomed page goes into the window's place and the window's corners are
// rounded; gives where the page lies for the layers.
FramePlacement Compositor::finish_zoomed_window(Canvas& out, const ScaledPiece& piece, const WindowRect& window,
                                                std::uint32_t bar, double magnification, CompositeTimings& timings) {
  {
    StageTimer timer(timings, CompositeStage::content_resize);
    place_scaled_piece(out, zoomed_piece_, piece);
  }
  RoundedOutline outline;
  {
    StageTimer timer(timings, CompositeStage::rounded_corners);
    outline = round_window_corners({layout_.corner_radius, layout_.native_radius}, out, zoomed_bg_, window, bar,
                                   magnification);
  }
  return {.content_x = window.x, .content_y = window.y + bar, .content_w = window.width,
          .content_h = window.height - bar, .magnification = magnification, .outline = outline};
}

FramePlacement Compositor::draw_phone(Canvas& out, const Canvas& base, const FrameInputs& in,
                                      CompositeTimings& timings) {
  const PhoneLayout& session_phone = *layout_.phone;
  const bool zoomed = is_zoomed(in.zoom);
  const bool exact = zoomed && in.zoom_exact;
  // Under an exact camera, where the frame and its page exactly lie; none:
  // on phone_frame_'s rectangles.
  std::optional<PlacedPhoneLayout> placed;
  phone_shift_ = {};
  double magnification = 1.0;
  {
    StageTimer timer(timings, CompositeStage::chrome);
    if (zoomed) {
      // The phone keeps its shape: the camera's horizontal factor scales both
      // axes of its layout.
      const ZoomCamera cam = exact ? exact_zoom_camera(in.zoom, layout_.canvas_width, layout_.canvas_height)
                                   : zoom_camera(in.zoom, layout_.canvas_width, layout_.canvas_height);
      const Canvas& enlarged = enlarge_background(base, background_version_, cam, exact);
      if (enlarged.pixels.size() == out.pixels.size()) copy_image_at(out, enlarged, 0, 0);
      if (exact) {
        placed = place_phone_layout(session_phone, cam.x, cam.y, cam.scale_x);
        phone_frame_ = placed->layout;
      } else {
        phone_frame_ = scale_phone_layout(session_phone, cam.x, cam.y, cam.scale_x);
      }
      magnification = cam.scale_x;
      if (placed) phone_shift_ = placed->shift;
      draw_phone_body(out, phone_frame_, phone_shift_);
    } else if (&base != &background_) {
      phone_frame_ = session_phone;
      copy_image_at(out, base, 0, 0);
      draw_phone_body(out, phone_frame_);
    } else {
      phone_frame_ = session_phone;
      copy_image_at(out, phone_body_, 0, 0);
    }
  }
  const PhoneLayout& p = phone_frame_;
  {
    StageTimer timer(timings, CompositeStage::content_resize);
    std::pair<std::uint32_t, std::uint32_t> band{kOpaqueBlack, kOpaqueBlack};
    if (p.status_bar_height != 0) band = phone_status_colours(content_, in.status_bar ? *in.status_bar : own_status_bar_);
    // A screen wholly on the canvas shows the whole page: resized here, the
    // rows that did not change since the last frame are kept (under an exact
    // camera, while it holds still).
    ImageView page = content_;
    bool opaque = false;
    const PixelRect& sc = p.screen;
    const std::uint32_t cw = std::max(p.content.width, 1u), ch = std::max(p.content.height, 1u);
    // A placed frame covers one more column and row, in part (none at a
    // whole pixel, so that its buffers keep their size as it glides).
    const std::uint32_t ex = placed ? 1 : 0, ey = ex;
    const bool on_canvas = sc.x >= 0 && sc.y >= 0 && sc.x + sc.width + ex <= out.width &&
                           sc.y + sc.height + ey <= out.height;
    if (on_canvas && placed) {
      const PixelRect area{p.content.x, p.content.y, cw + ex, ch + ey};
      const ScaledPiece piece =
          resample_placed(content_, placed->page, area, out.width, out.height, ResampleFilter::catmull_rom,
                          content_resizer_, resized_, bands_.get(), content_versions_);
      if (piece.drawn && resized_.width == area.width && resized_.height == area.height) {
        opaque = piece.opaque;
        page = resized_;
      }
    } else if (on_canvas && (content_.width != cw || content_.height != ch) && resized_.reshape(cw, ch)) {
      opaque = content_resizer_.resize(content_, resized_, ResampleFilter::catmull_rom, bands_.get(),
                                       content_versions_);
      page = resized_;
    }
    draw_phone_screen(out, p, page, band, phone_scratch_, placed ? phone_page_resizer_ : resizer_, bands_.get(),
                      opaque, placed ? &*placed : nullptr);
  }
  return {.content_x = p.content.x, .content_y = p.content.y, .content_w = p.content.width,
          .content_h = p.content.height, .magnification = magnification, .shift = phone_shift_,
          .outline = rounded_rect_outline(p.screen, p.screen_radius, phone_shift_)};
}

FramePlacement Compositor::draw_window_zoomed(Canvas& out, const Canvas& base, const NormalizedRect& zoom,
                                              CompositeTimings& timings) {
  const CanvasLayout& l = layout_;
  const ZoomCamera cam = zoom_camera(zoom, l.canvas_width, l.canvas_height);
  // The window as drawn on this canvas: origin, size and title bar height.
  const std::int64_t wx = round_i64((l.window_x - cam.x) * cam.scale_x);
  const std::int64_t wy = round_i64((l.window_y - cam.y) * cam.scale_y);
  const std::uint32_t ww = round_u32(l.window_width * cam.scale_x);
  const std::uint32_t height = round_u32(l.window_height * cam.scale_y);
  const std::uint32_t bar = round_u32(l.bar_height * cam.scale_y);
  const std::uint32_t b = std::min(bar, height);
  // The visible part of the content is resampled first: when it is opaque,
  // the background under it need not be copied, since it overwrites all of it.
  ScaledPiece piece;
  {
    StageTimer timer(timings, CompositeStage::content_resize);
    if (ww != 0 && height > bar)
      piece = resample_scaled_clipped(content_, ww, height - b, wx, wy + b, out.width, out.height,
                                      ResampleFilter::catmull_rom, zoomed_content_, zoomed_piece_, bands_.get(),
                                      content_versions_);
  }
  {
    StageTimer timer(timings, CompositeStage::background);
    paste_enlarged_background(out, enlarge_background(base, background_version_, cam), piece);
  }
  {
    StageTimer timer(timings, CompositeStage::chrome);
    if (!title_bar_.empty() && ww != 0 && b != 0)
      paste_scaled_clipped(title_bar_, ww, b, wx, wy, out, ResampleFilter::lanczos3, resizer_, piece_, bands_.get());
  }
  return finish_zoomed_window(out, piece, {wx, wy, ww, height}, b, cam.scale_x, timings);
}

FramePlacement Compositor::draw_window_zoomed_exact(Canvas& out, const Canvas& base, const NormalizedRect& zoom,
                                                    CompositeTimings& timings) {
  const CanvasLayout& l = layout_;
  const ZoomCamera cam = exact_zoom_camera(zoom, l.canvas_width, l.canvas_height);
  // The window where the camera exactly puts it, and on whole pixels: a
  // pixel belongs to the window, its bar or its page when its centre lies
  // inside, so the edges sit on the nearest pixel boundary while what is
  // inside them is sampled at its fractional place.
  const PlacedRect window{(l.window_x - cam.x) * cam.scale_x, (l.window_y - cam.y) * cam.scale_y,
                          l.window_width * cam.scale_x, l.window_height * cam.scale_y};
  const double bar_height = std::min(l.bar_height * cam.scale_y, window.height);
  const std::int64_t wx = round_i64(window.x), wy = round_i64(window.y);
  const std::int64_t right = round_i64(window.x + window.width), bottom = round_i64(window.y + window.height);
  const std::int64_t bar_bottom = round_i64(window.y + bar_height);
  const std::uint32_t ww = saturate_cast<std::uint32_t>(static_cast<double>(right - wx));
  const std::uint32_t height = saturate_cast<std::uint32_t>(static_cast<double>(bottom - wy));
  const std::uint32_t b = std::min(saturate_cast<std::uint32_t>(static_cast<double>(bar_bottom - wy)), height);
  const PlacedRect page{window.x, window.y + bar_height, window.width, window.height - bar_height};
  ScaledPiece piece;
  {
    StageTimer timer(timings, CompositeStage::content_resize);
    if (ww != 0 && height > b && page.height > 0)
      piece = resample_placed(content_, page, {wx, wy + b, ww, height - b}, out.width, out.height,
                              ResampleFilter::catmull_rom, zoomed_content_, zoomed_piece_, bands_.get(),
                              content_versions_);
  }
  {
    StageTimer timer(timings, CompositeStage::background);
    paste_enlarged_background(out, enlarge_background(base, background_version_, cam, true), piece);
  }
  {
    StageTimer timer(timings, CompositeStage::chrome);
    if (!title_bar_.empty() && ww != 0 && b != 0)
      paste_placed(title_bar_, {window.x, window.y, window.width, bar_height}, {wx, wy, ww, b}, out,
                   ResampleFilter::lanczos3, bar_resizer_, piece_, bands_.get());
  }
  return finish_zoomed_window(out, piece, {wx, wy, ww, height}, b, cam.scale_x, timings);
}

void Compositor::draw_layers(Canvas& out, const FrameInputs& in, const FramePlacement& placement,
                             SessionAssets& assets, CompositeTimings& timings, const PhoneLayout* phone) {
  {
    StageTimer timer(timings, CompositeStage::masks);
    for (const MaskFrame& m : in.masks) apply_mask(out, m, placement, mask_scratch_, bands_.get());
  }
  for (const OverlayDrawRecord& r : in.overlays)
    if (r.anchor == OverlayAnchor::relative) place_overlay(out, r, placement, overlay_resizer_, bands_.get());
  if (phone) {
    StageTimer timer(timings, CompositeStage::overlay);
    draw_phone_status(out, *phone, phone_status_items_, assets.font ? &*assets.font : nullptr, phone_shift_);
  }
  {
    StageTimer timer(timings, CompositeStage::cursor);
    draw_cursor(out, in.cursor, placement, cursor_config_, assets.cursor);
  }
  {
    StageTimer timer(timings, CompositeStage::keyboard);
    if (!in.keystrokes.empty() && keyboard_config_.enabled && assets.font)
      draw_keyboard_overlay(out, in.keystrokes, keyboard_config_, *assets.font, assets.key_caps);
  }
  for (const OverlayDrawRecord& r : in.overlays)
    if (r.anchor == OverlayAnchor::sticky) draw_sticky_overlay(out, r, overlay_resizer_, bands_.get());
}

bool Compositor::draws_what_it_drew(const FrameInputs& in, const Canvas& base, const Canvas& out) const {
  // Phone frames are never remembered (their status bar samples the page).
  const LastFrame& last = last_;
  if (!last.valid || out.pixels.data() != last.out || out.width != layout_.canvas_width ||
      out.height != layout_.canvas_height)
    return false;
  // The page: no row of it changed since.
  const RowVersions page = crop_versions(in.frame, crop_source(in.frame, layout_.crop), in.frame_versions);
  if (!page.known() || page.serial < last.serial ||
      std::ranges::any_of(page.rows, [&](std::uint64_t v) { return v > last.serial; }))
    return false;
  if (&base != last.base || in.background_version != last.background_version ||
      !background_named(base, in.background_version))
    return false;
  if (in.zoom != last.zoom || in.zoom_exact != last.zoom_exact) return false;
  if (!draws_alike(in.cursor, last.cursor)) return false;
  const auto same_badge = [](const KeystrokeBadge& a, const KeystrokeBadge& b) {
    return a.keys.data() == b.keys.data() && a.keys.size() == b.keys.size() && a.age == b.age;
  };
  if (!std::ranges::equal(in.keystrokes, last.keystrokes, same_badge)) return false;
  if (!std::ranges::equal(in.masks, last.masks)) return false;
  return std::ranges::equal(in.overlays, last.overlays,
                            [](const OverlayDrawRecord& a, const OverlayDrawRecord& b) { return draws_alike(a, b); });
}

void Compositor::remember_frame(const FrameInputs& in, const Canvas& base, const Canvas& out) {
  LastFrame& last = last_;
  // Without versions the page cannot be told to be still.
  last.valid = in.frame_versions.known();
  if (!last.valid) return;
  last.out = out.pixels.data();
  last.serial = in.frame_versions.serial;
  last.base = &base;
  last.background_version = in.background_version;
  last.zoom = in.zoom;
  last.zoom_exact = in.zoom_exact;
  last.ripples.assign(in.cursor.ripples.begin(), in.cursor.ripples.end());
  last.cursor = in.cursor;
  last.cursor.ripples = last.ripples;
  last.keystrokes.assign(in.keystrokes.begin(), in.keystrokes.end());
  last.masks.assign(in.masks.begin(), in.masks.end());
  last.overlays.assign(in.overlays.begin(), in.overlays.end());
}

Status Compositor::compose_frame(const FrameInputs& in, SessionAssets& assets, Canvas& out,
                                 CompositeTimings& timings) {
  const Canvas& base =
      in.background && in.background->width == background_.width && in.background->height == background_.height
          ? *in.background
          : background_;
  // A still page under the same camera, background and layers: `out`
  // still holds the picture.
  repeated_ = draws_what_it_drew(in, base, out);
  if (repeated_) return {};
  last_.valid = false;
  prepare_content(in.frame, in.writable_frame, in.frame_versions, timings);
  // A kept page cleaned where it lies is put back however this ends.
  struct PutBack {
    Compositor* c;
    ~PutBack() { c->put_back_page(); }
  } put_back{this};
  background_version_ = in.background_version;
  if (auto st = out.reshape(layout_.canvas_width, layout_.canvas_height); !st) return st;
  if (layout_.phone) {
    const FramePlacement placement = draw_phone(out, base, in, timings);
    draw_layers(out, in, placement, assets, timings, &phone_frame_);
    return {};
  }
  const FramePlacement placement = !is_zoomed(in.zoom) ? draw_window_unzoomed(out, base, timings)
                                   : in.zoom_exact      ? draw_window_zoomed_exact(out, base, in.zoom, timings)
                                                        : draw_window_zoomed(out, base, in.zoom, timings);
  draw_layers(out, in, placement, assets, timings, nullptr);
  remember_frame(in, base, out);  // phone frames, drawn above, are never remembered
  return {};
}

}  // namespace tapeloom
