#include "render/overlays/overlay_media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <string_view>
#include <system_error>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "render/draw/image_load.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

constexpr std::array<std::string_view, 15> kImageExtensions{"png", "jpg",  "jpeg", "gif", "webp",
                                                            "bmp", "tif",  "tiff", "tga", "psd",
                                                            "hdr", "pnm",  "ppm",  "pgm", "pbm"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Status check_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::sys("cannot open " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  return {};
}

std::shared_ptr<const Canvas> placeholder() {
  auto c = Canvas::create(1, 1);
  return std::make_shared<const Canvas>(c ? std::move(*c) : Canvas{});
}

Status check_frame_size(const std::string& path, std::uint32_t width, std::uint32_t height) {
  if (width > kMaxImageSide || height > kMaxImageSide || std::uint64_t{width} * height > kMaxImagePixels)
    return fail(fmt::format("{}: video frames of {}x{} pixels are too large (at most {} pixels a side and {} pixels)",
                            path, width, height, kMaxImageSide, kMaxImagePixels));
  return {};
}

Result<VideoDecoder> open_overlay_video(const std::string& path, double fps) {
  if (auto st = check_regular_file(path); !st) return fail(std::move(st.error()));
  auto decoder = VideoDecoder::open(path, fps);
  if (!decoder) return decoder;
  if (auto size = check_frame_size(path, decoder->width, decoder->height); !size) return fail(std::move(size.error()));
  return decoder;
}

// What can be told of a video file before its layer shows: a regular file
// whose first video stream has a size within the caps.
Status check_overlay_video(const std::string& path) {
  if (auto st = check_regular_file(path); !st) return st;
  auto probe = probe_stream(path);
  if (!probe) return fail(std::move(probe.error()));
  if (!probe->width || !probe->height || *probe->width == 0 || *probe->height == 0)
    return fail(path + ": no video stream with a size");
  return check_frame_size(path, *probe->width, *probe->height);
}

// The file's absolute path; the name as given when it has none (an empty
// name, which then fails to open).
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

void make_placeholder(OverlayMedia& m) {
  m.kind = OverlayMedia::Kind::placeholder;
  m.decoder.reset();
  m.image = placeholder();
  m.pixels = *m.image;
  m.has_frame = true;
}

OverlayMedia video_media(const OverlayLayerConfig& layer, const OverlayVideo& video, std::uint32_t fps,
                         std::uint64_t loop_budget) {
  OverlayMedia m;
  m.kind = OverlayMedia::Kind::video;
  m.path = absolute_path(video.path);
  m.given_path = video.path;
  m.fps = fps;
  m.start_frame = layer.keyframes.empty() ? 0 : layer.keyframes.front().frame;
  m.shows = overlay_show_span(dense_overlay_keyframes(layer, fps));
  m.on_end = video.on_end;
  m.loop_budget = loop_budget;
  return m;
}

// Drops the decoder and every frame: the layer is done.
void release(OverlayMedia& m) {
  m.decoder.reset();
  m.current = Canvas{};
  m.next = Canvas{};
  m.frames = std::vector<Canvas>{};
  m.pixels = ImageView{};
  m.hidden = true;
  m.scaler.release();
}

// Opens the decoder for the first time; a failure makes the layer a
// placeholder with its warning. `held`: the pixels other clips of the
// render hold in memory now.
bool open_first(OverlayMedia& m, std::uint64_t held) {
  m.opened = true;
  auto decoder = open_overlay_video(m.path, m.fps);
  if (decoder) {
    const std::uint64_t pixels = std::uint64_t{decoder->width} * decoder->height;
    const std::uint64_t left = m.loop_budget > held ? m.loop_budget - held : 0;
    m.keeps_frames = m.on_end == VideoOnEnd::loop && decoder->frame_count > 0 &&
                     decoder->frame_count <= left / std::max<std::uint64_t>(pixels, 1);
    Status buffers = m.keeps_frames ? Status{} : m.current.reshape(decoder->width, decoder->height);
    if (buffers) buffers = m.next.reshape(decoder->width, decoder->height);
    if (buffers && m.keeps_frames) {
      m.frames.resize(decoder->frame_count);
      for (Canvas& frame : m.frames)
        if (buffers) buffers = frame.reshape(decoder->width, decoder->height);
    }
    if (!buffers) decoder = fail(std::move(buffers.error()));
  }
  if (!decoder) {
    log_warn(kLog, "overlay video '{}' failed to open: {}; using transparent placeholder", m.given_path,
             decoder.error().chain());
    m.frames.clear();
    make_placeholder(m);
    return false;
  }
  m.frame_count = decoder->frame_count;
  m.decoder = std::move(*decoder);
  return true;
}

// Reads frames until the clip shows its frame `target` (counted from the
// decoder's last open); the end of the stream or an error ends the clip
// there. A clip left with no frame at all is hidden: a frame count of 0
// must never reach the modulo of a loop.
void read_through(OverlayMedia& m, std::uint64_t target) {
  while (m.decoder && m.frames_read <= target && m.frames_read < m.frame_count) {
    Canvas& into = m.keeps_frames ? m.frames[m.frames_read] : m.next;
    // A re-opened file may have changed size since the last pass.
    if (into.width != m.decoder->width || into.height != m.decoder->height) {
      if (!into.reshape(m.decoder->width, m.decoder->height)) {
        m.frame_count = m.frames_read;
        break;
      }
    }
    auto got = m.decoder->read_frame(into.pixels);
    if (!got || !*got) {
      m.frame_count = m.frames_read;
      break;
    }
    if (m.keeps_frames) {
      m.pixels = into;
    } else {
      std::swap(m.current, m.next);
      m.pixels = m.current;
    }
    ++m.frames_read;
    ++m.version;
    m.has_frame = true;
  }
  if (m.keeps_frames && m.frames_read >= m.frame_count) {
    // The whole clip is in memory: no more decoding.
    m.frames.resize(m.frame_count);
    m.decoder.reset();
  }
  if (m.frame_count == 0) m.hidden = true;
}

// Starts the clip again from its first frame: false (logged once, and the
// clip then holds its last frame for good) when the decoder cannot be opened.
bool reopen(OverlayMedia& m) {
  auto decoder = open_overlay_video(m.path, m.fps);
  if (!decoder) {
    log_warn(kLog, "overlay video loop re-open failed: {}", decoder.error().chain());
    m.reopen_failed = true;
    return false;
  }
  m.decoder = std::move(*decoder);
  m.frames_read = 0;
  ++m.reopens;
  return true;
}

// `media`: every layer's, for what the other clips hold when `m` opens.
void advance(OverlayMedia& m, std::span<const OverlayMedia> media, std::uint64_t f) {
  if (m.shows.empty() || f > m.shows.last) {
    release(m);
    return;
  }
  if (f < m.start_frame || f < m.shows.first) return;
  if (!m.opened) {
    std::uint64_t held = 0;
    for (const OverlayMedia& other : media) held += held_frame_pixels(other);
    if (!open_first(m, held)) return;
  }
  if (m.frame_count == 0) {
    m.hidden = true;
    return;
  }
  const std::uint64_t rel = f - m.start_frame;
  if (rel < m.frame_count) {
    read_through(m, rel);
    return;
  }
  switch (m.on_end) {
    case VideoOnEnd::hold:
      // A layer first shown after its clip ended holds the clip's last
      // frame; whatever is left of a clip that ended early is never shown.
      read_through(m, m.frame_count - 1);
      if (m.frames_read >= m.frame_count) m.decoder.reset();
      return;
    case VideoOnEnd::hide:
      release(m);
      return;
    case VideoOnEnd::loop: {
      const std::uint64_t r = rel % m.frame_count;
      if (m.keeps_frames && m.frames_read >= m.frame_count) {
        if (m.pixels.data != m.frames[r].pixels.data()) {
          m.pixels = m.frames[r];
          ++m.version;
        }
        return;
      }
      if (m.reopen_failed) return;
      // Back to an earlier frame (the start, at a wrap): from the top.
      if (m.frames_read > r && !reopen(m)) return;
      read_through(m, r);
      return;
    }
  }
}

std::uint32_t window_side(double fraction, double extent, std::uint32_t canvas_side) {
  const double side = std::ceil(std::max(fraction, 0.0) * extent) + 2;
  return side >= canvas_side ? canvas_side : saturate_cast<std::uint32_t>(side);
}

}  // namespace

Result<Canvas> load_overlay_image(const std::string& path) {
  const std::string ext = lower_ascii(std::filesystem::path(path).extension().string());
  const std::string_view bare = ext.empty() ? std::string_view{} : std::string_view(ext).substr(1);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), bare) == kImageExtensions.end()) {
    if (bare.empty()) return fail(path + ": the file name has no image extension");
    return fail(fmt::format("{}: unsupported image extension {}", path, quote_value(bare, "\"", "\"")));
  }
  return load_image_rgba(path);
}

std::vector<OverlayMedia> load_overlay_sources(std::span<const OverlayLayerConfig> layers, std::uint32_t fps,
                                               std::uint64_t loop_budget) {
  // Per absolute path: the decoded image (or why it failed), the video's
  // probe result.
  std::unordered_map<std::string, Result<std::shared_ptr<const Canvas>>> images;
  std::unordered_map<std::string, Status> videos;
  // Per file, create frame and end behaviour: the media that decodes it.
  std::map<std::tuple<std::string, std::uint64_t, VideoOnEnd>, std::size_t> clips;
  std::vector<OverlayMedia> media;
  media.reserve(layers.size());
  for (const OverlayLayerConfig& layer : layers) {
    if (const auto* video = std::get_if<OverlayVideo>(&layer.source.kind)) {
      OverlayMedia m = video_media(layer, *video, fps, loop_budget);
      auto [it, added] = videos.try_emplace(m.path);
      if (added) it->second = check_overlay_video(m.path);
      if (!it->second) {
        log_warn(kLog, "overlay video '{}' failed to open: {}; using transparent placeholder", video->path,
                 it->second.error().chain());
        make_placeholder(m);
      } else {
        auto [clip, first] = clips.try_emplace({m.path, m.start_frame, m.on_end}, media.size());
        if (!first) {
          OverlayMedia& leader = media[clip->second];
          m.follows = clip->second;
          if (!m.shows.empty()) {
            if (leader.shows.empty()) leader.shows = m.shows;
            leader.shows.first = std::min(leader.shows.first, m.shows.first);
            leader.shows.last = std::max(leader.shows.last, m.shows.last);
          }
        }
      }
      media.push_back(std::move(m));
      continue;
    }
    const std::string& path = layer.source.path();
    auto [it, added] = images.try_emplace(absolute_path(path), std::shared_ptr<const Canvas>{});
    if (added) {
      auto image = load_overlay_image(path);
      if (image) it->second = std::make_shared<const Canvas>(std::move(*image));
      else it->second = fail(std::move(image.error()));
    }
    OverlayMedia m;
    m.shows = overlay_show_span(dense_overlay_keyframes(layer, fps));
    if (it->second) {
      m.kind = OverlayMedia::Kind::image;
      m.image = *it->second;
      m.pixels = *m.image;
      m.has_frame = true;
    } else {
      log_warn(kLog, "overlay image '{}' failed to load: {}; using transparent placeholder", path,
               it->second.error().chain());
      make_placeholder(m);
    }
    media.push_back(std::move(m));
  }
  return media;
}

void plan_overlay_windows(std::span<OverlayMedia> media, const OverlayTrack& track, std::uint32_t canvas_width,
                          std::uint32_t canvas_height, std::uint32_t content_width, std::uint32_t content_height,
                          double magnification) {
  const std::size_t n = std::min(media.size(), track.layers.size());
  const double g = std::isfinite(magnification) ? std::max(magnification, 1.0) : 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    OverlayMedia& m = media[i];
    if (m.kind == OverlayMedia::Kind::placeholder) continue;
    const OverlayLayerConfig& layer = track.layers[i];
    double w = 0, h = 0;
    for (const DenseOverlayKeyframe& k : track.keyframes[i]) {
      w = std::max(w, k.values.w);
      h = std::max(h, k.values.h);
    }
    std::uint32_t ww = 0, wh = 0;
    if (layer.anchor == OverlayAnchor::sticky) {
      ww = window_side(w, canvas_width, canvas_width);
      wh = window_side(h, canvas_height, canvas_height);
    } else if (layer.fixed_size) {
      // As wide as anchor_size of the canvas, at the picture's aspect (a
      // video's is known once it opens: the canvas bounds it until then).
      const double ow = layer.anchor_size * canvas_width;
      ww = window_side(1.0, ow, canvas_width);
      wh = m.kind == OverlayMedia::Kind::image && m.pixels.width != 0
               ? window_side(1.0, ow * m.pixels.height / m.pixels.width, canvas_height)
               : canvas_height;
    } else {
      ww = window_side(w, content_width * g, canvas_width);
      wh = window_side(h, content_height * g, canvas_height);
    }
    m.scaler.plan(ww, wh);
  }
}

std::uint64_t held_frame_pixels(const OverlayMedia& m) {
  std::uint64_t pixels = 0;
  for (const Canvas& frame : m.frames) pixels += std::uint64_t{frame.width} * frame.height;
  return pixels;
}

void advance_overlay_videos(std::span<OverlayMedia> media, std::uint64_t f) {
  for (OverlayMedia& m : media) {
    if (f > m.shows.last) m.scaler.release();
    if (m.kind != OverlayMedia::Kind::video || m.hidden) continue;
    if (!m.follows || *m.follows >= media.size()) {
      advance(m, media, f);
      continue;
    }
    // Its leader comes earlier in the list and has been advanced already.
    const OverlayMedia& leader = media[*m.follows];
    if (leader.kind != OverlayMedia::Kind::video) {
      make_placeholder(m);
      continue;
    }
    m.pixels = leader.pixels;
    m.has_frame = leader.has_frame;
    m.version = leader.version;
    m.hidden = leader.hidden;
  }
}

void overlay_draw_records(const OverlayTrack& track, std::span<OverlayMedia> media, std::uint64_t f,
                          std::vector<OverlayDrawRecord>& out) {
  out.clear();
  const std::size_t n = std::min(track.layers.size(), media.size());
  for (std::size_t i = 0; i < n; ++i) {
    OverlayMedia& m = media[i];
    // A placeholder is fully transparent, and nothing is drawn at opacity
    // 0: drawing either would change nothing.
    if (m.kind == OverlayMedia::Kind::placeholder || m.hidden || !m.has_frame) continue;
    const OverlayState state = track.state_at(i, f);
    if (!(state.opacity > 0)) continue;
    const OverlayLayerConfig& layer = track.layers[i];
    out.push_back({.state = state,
                   .anchor_at = layer.anchor_at,
                   .anchor_margin_norm = layer.anchor_margin_norm,
                   .anchor_size = layer.anchor_size,
                   .pixels = m.pixels,
                   .version = m.version,
                   .scaler = &m.scaler,
                   .anchor = layer.anchor,
                   .fixed_size = layer.fixed_size});
  }
  // Insertion sort: stable, allocation-free, and the list is short.
  for (std::size_t i = 1; i < out.size(); ++i)
    for (std::size_t j = i; j > 0 && out[j].state.z < out[j - 1].state.z; --j) std::swap(out[j], out[j - 1]);
}

void plan_overlays(const OverlayTrack& track, std::span<OverlayMedia> media, std::uint64_t f,
                   const OverlayDrawRecord* card, std::vector<OverlayDrawRecord>& out) {
  advance_overlay_videos(media, f);
  if (out.capacity() < media.size() + 1) out.reserve(media.size() + 1);
  overlay_draw_records(track, media, f, out);
  if (card) out.push_back(*card);
}

}  // namespace tapeloom
