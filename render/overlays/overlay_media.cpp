#include "render/overlays/overlay_media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/log.hpp"
#include "render/draw/image_load.hpp"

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

Canvas placeholder() {
  auto c = Canvas::create(1, 1);
  return c ? std::move(*c) : Canvas{};
}

Result<VideoDecoder> open_overlay_video(const std::string& path, double fps) {
  if (auto st = check_regular_file(path); !st) return fail(std::move(st.error()));
  auto decoder = VideoDecoder::open(path, fps);
  if (!decoder) return decoder;
  if (decoder->width > kMaxImageSide || decoder->height > kMaxImageSide ||
      std::uint64_t{decoder->width} * decoder->height > kMaxImagePixels)
    return fail(fmt::format("{}: video frames of {}x{} pixels are too large (at most {} pixels a side and {} pixels)",
                            path, decoder->width, decoder->height, kMaxImageSide, kMaxImagePixels));
  return decoder;
}

OverlayMedia load_video(const OverlayLayerConfig& layer, const OverlayVideo& video, std::uint32_t fps) {
  OverlayMedia m;
  const std::string path = std::filesystem::absolute(video.path).string();
  auto decoder = open_overlay_video(path, fps);
  if (decoder) {
    auto frame = Canvas::create(decoder->width, decoder->height);
    auto next = Canvas::create(decoder->width, decoder->height);
    if (!frame) decoder = fail(std::move(frame.error()));
    else if (!next) decoder = fail(std::move(next.error()));
    else {
      m.pixels = std::move(*frame);
      m.next = std::move(*next);
    }
  }
  if (!decoder) {
    log_warn(kLog, "overlay video '{}' failed to open: {}; using transparent placeholder", video.path,
             decoder.error().chain());
    m.pixels = placeholder();
    m.has_frame = true;
    return m;
  }
  m.kind = OverlayMedia::Kind::video;
  m.frame_count = decoder->frame_count;
  m.decoder = std::move(*decoder);
  m.path = path;
  m.fps = fps;
  m.start_frame = layer.keyframes.empty() ? 0 : layer.keyframes.front().frame;
  m.on_end = video.on_end;
  return m;
}

// Reads frames until the clip shows its frame `target` (counted from the
// decoder's last open); the end of the stream or an error ends the clip
// there. A clip left with no frame at all is hidden: a frame count of 0
// must never reach the modulo of a loop.
void read_through(OverlayMedia& m, std::uint64_t target) {
  while (m.frames_read <= target && m.frames_read < m.frame_count) {
    // A re-opened file may have changed size since the last pass.
    if (m.next.width != m.decoder->width || m.next.height != m.decoder->height) {
      if (!m.next.reshape(m.decoder->width, m.decoder->height)) {
        m.frame_count = m.frames_read;
        break;
      }
    }
    auto got = m.decoder->read_frame(m.next.pixels);
    if (!got || !*got) {
      m.frame_count = m.frames_read;
      break;
    }
    std::swap(m.pixels, m.next);
    ++m.frames_read;
    ++m.version;
    m.has_frame = true;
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

void advance(OverlayMedia& m, std::uint64_t f) {
  if (m.frame_count == 0) {
    m.hidden = true;
    return;
  }
  if (f < m.start_frame) return;
  const std::uint64_t rel = f - m.start_frame;
  if (rel < m.frame_count) {
    read_through(m, rel);
    return;
  }
  switch (m.on_end) {
    case VideoOnEnd::hold:
      return;
    case VideoOnEnd::hide:
      m.hidden = true;
      return;
    case VideoOnEnd::loop: {
      if (m.reopen_failed) return;
      const std::uint64_t r = rel % m.frame_count;
      if ((r == 0 || m.frames_read > r) && !reopen(m)) return;
      read_through(m, r);
      return;
    }
  }
}

}  // namespace

Result<Canvas> load_overlay_image(const std::string& path) {
  const std::string ext = lower_ascii(std::filesystem::path(path).extension().string());
  const std::string_view bare = ext.empty() ? std::string_view{} : std::string_view(ext).substr(1);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), bare) == kImageExtensions.end()) {
    if (bare.empty()) return fail(path + ": the file name has no image extension");
    return fail(fmt::format("{}: unsupported image extension \"{}\"", path, bare));
  }
  return load_image_rgba(path);
}

std::vector<OverlayMedia> load_overlay_sources(std::span<const OverlayLayerConfig> layers, std::uint32_t fps) {
  std::vector<OverlayMedia> media;
  media.reserve(layers.size());
  for (const OverlayLayerConfig& layer : layers) {
    if (const auto* video = std::get_if<OverlayVideo>(&layer.source.kind)) {
      media.push_back(load_video(layer, *video, fps));
      continue;
    }
    const std::string& path = layer.source.path();
    OverlayMedia m;
    auto image = load_overlay_image(path);
    if (image) {
      m.kind = OverlayMedia::Kind::image;
      m.pixels = std::move(*image);
    } else {
      log_warn(kLog, "overlay image '{}' failed to load: {}; using transparent placeholder", path,
               image.error().chain());
      m.pixels = placeholder();
    }
    m.has_frame = true;
    media.push_back(std::move(m));
  }
  return media;
}

void advance_overlay_videos(std::span<OverlayMedia> media, std::uint64_t f) {
  for (OverlayMedia& m : media)
    if (m.kind == OverlayMedia::Kind::video && !m.hidden) advance(m, f);
}

void overlay_draw_records(const OverlayTrack& track, std::span<OverlayMedia> media, std::uint64_t f,
                          std::vector<OverlayDrawRecord>& out) {
  out.clear();
  const std::size_t n = std::min(track.layers.size(), media.size());
  for (std::size_t i = 0; i < n; ++i) {
    OverlayMedia& m = media[i];
    // A placeholder is fully transparent: drawing it would change nothing.
    if (m.kind == OverlayMedia::Kind::placeholder || m.hidden || !m.has_frame) continue;
    const OverlayLayerConfig& layer = track.layers[i];
    out.push_back({.state = track.state_at(i, f),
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
