#include "render/video/decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <initializer_list>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/yuv420_layout.hpp"
#include "render/video/video_probe.hpp"
#include "render/video/yuv_rgba.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom_render::decoder";

// A pipe of a frame's order of size lets ffmpeg run ahead of our reads.
constexpr int kPipeBytes = 1 << 20;

// A render holds several frames at once (decoded, composed, converted), so a
// single frame may take at most a quarter of the machine's memory.
Status check_frame_fits(std::uint32_t width, std::uint32_t height) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * 4;
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page = ::sysconf(_SC_PAGESIZE);
  unsigned __int128 memory = pages > 0 && page > 0 ? static_cast<unsigned __int128>(pages) * page : 0;
  if (memory == 0 || bytes <= memory / 4) return {};
  return fail(fmt::format("video frame size {}x{} is too large: one RGBA frame needs {} bytes, more than a quarter "
                          "of this machine's {} bytes of memory",
                          width, height, static_cast<std::uint64_t>(bytes), static_cast<std::uint64_t>(memory)));
}

}  // namespace

std::vector<std::string> decoder_args(const std::string& path, double fps, std::uint64_t frame_count,
                                      std::string_view pix_fmt) {
  // One decoding thread: decoding runs far ahead of the render's encoder
  // anyway, and frame threads only add their hand-offs to its CPU time (a
  // third more at 2160p). The decoded pictures are the same either way.
  std::vector<std::string> args{"-threads", "1", "-i", ffmpeg_file_arg(path), "-vsync", "cfr", "-r",
                                shortest_decimal(fps)};
  if (frame_count > 0) {
    args.push_back("-frames:v");
    args.push_back(std::to_string(frame_count));
  }
  // ffmpeg's conversion to RGBA rounds to nearest and keeps each chroma
  // sample for its own pixels only with these flags, as the planar path does.
  if (pix_fmt == "rgba") args.insert(args.end(), {"-sws_flags", std::string(kRgbaScalerFlags)});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", std::string(pix_fmt), "-v", "quiet", "pipe:1"});
  return args;
}

bool converts_planar_itself(const StreamProbe& probe) {
  const auto one_of = [](std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
  };
  return probe.pix_fmt == "yuv420p" && probe.width && probe.height && *probe.width % 2 == 0 &&
         *probe.height % 2 == 0 && one_of(probe.color_space, {"", "unknown", "smpte170m", "bt470bg"}) &&
         one_of(probe.color_range, {"", "unknown", "tv"});
}

Result<VideoDecoder> VideoDecoder::open(const std::string& path, double fps, Stdio transport, RgbaFrom rgba_from) {
  // At a rate of 0 ffmpeg would deliver nothing and the render would end as
  // an empty video that looks like a success.
  if (!std::isfinite(fps) || fps <= 0)
    return fail(fmt::format("cannot decode {} at a frame rate of {} fps", path, fps));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("video file not found: " + path);
  // A FIFO or a device would hang the probe or never end.
  if (!S_ISREG(st.st_mode)) return fail("video file is not a regular file: " + path);

  // The container's duration, the answer for nearly every video, is asked
  // for beside the stream probe: two ffprobe starts at once, not in a row.
  auto container = std::async(std::launch::async, [&path] { return probe_duration(path, "format=duration"); });
  auto probe = probe_stream(path);
  if (!probe) return fail(std::move(probe.error()));
  if (!probe->width) return fail("ffprobe did not report stream width");
  if (!probe->height) return fail("ffprobe did not report stream height");
  std::uint32_t width = *probe->width, height = *probe->height;

  // A failed container probe ends the search; one without an answer goes on
  // to the stream and the packets.
  const Result<std::optional<double>> first = container.get();
  std::optional<double> duration;
  if (first && first->has_value()) duration = first->value();
  else if (first) duration = find_duration_past_container(path, probe->frame_rate);

  if (width == 0 || height == 0) return fail(fmt::format("invalid video dimensions: {}x{}", width, height));
  if (auto fits = check_frame_fits(width, height); !fits) return fail(std::move(fits.error()));
  if (!duration || !(*duration > 0))
    return fail("could not determine intermediate video duration (" + path +
                ") — refusing to render a truncated video");

  VideoDecoder d;
  d.frame_bytes = static_cast<std::uint64_t>(width) * height * 4;
  d.frame_count = saturate_cast<std::uint64_t>(std::ceil(fps * *duration));
  d.fps = fps;
  d.width = width;
  d.height = height;
  d.path_ = path;
  d.planar = rgba_from == RgbaFrom::best && converts_planar_itself(*probe);
  if (d.planar) d.planes_.resize(yuv420_layout(width, height).size());

  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  SpawnOptions o{.program = *ffmpeg, .args = decoder_args(path, fps, d.frame_count, d.planar ? "yuv420p" : "rgba")};
  o.out = transport == Stdio::pipe ? Stdio::pipe : Stdio::socket;
  o.err = Stdio::null;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to spawn ffmpeg for decoding"));
  if (o.out == Stdio::pipe) ::fcntl(child->stdout_fd(), F_SETPIPE_SZ, kPipeBytes);
  d.child_ = std::move(*child);
  return d;
}

Result<bool> VideoDecoder::read_frame(std::span<std::uint8_t> frame) {
  if (frame.size() != frame_bytes)
    return fail(fmt::format("frame buffer of {} bytes given for frames of {} bytes", frame.size(), frame_bytes));
  if (!planar) return read_wire(frame);
  auto got = read_wire(planes_);
  if (got && *got) yuv420_to_rgba(planes_.data(), width, height, frame.data());
  return got;
}

Result<bool> VideoDecoder::read_wire(std::span<std::uint8_t> wire) {
  int fd = child_.stdout_fd();
  if (fd < 0) return fail("ffmpeg stdout not available");
  if (wire.size() != wire_bytes())
    return fail(fmt::format("frame buffer of {} bytes given for frames of {} bytes", wire.size(), wire_bytes()));
  if (ended_) return false;

  std::size_t got = 0;
  while (got < wire.size()) {
    ssize_t n = ::read(fd, wire.data() + got, wire.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::sys("failed to read frame from ffmpeg", errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == wire.size()) {
    ++frames_read;
    return true;
  }

  ended_ = true;
  if (got > 0) log_warn(kLog, "partial frame at EOF: read {} of {} bytes", got, wire.size());
  // A decoder that was killed or failed ends its output early too: what it
  // delivered is not the whole recording.
  auto status = child_.wait();
  if (!status) return fail(std::move(status.error()).context("failed to wait for the ffmpeg decoder"));
  if (!status->success()) {
    return fail(fmt::format("ffmpeg decoder failed after {} of {} frames of {}: {}", frames_read, frame_count, path_,
                            status->describe()));
  }
  // The expected count rounds the container's duration up, and containers
  // round durations up to their time base, so one frame short is normal.
  if (frames_read + 1 < frame_count) {
    return fail(fmt::format("decoder delivered {} of {} expected frames of {}; the rest of the video is missing",
                            frames_read, frame_count, path_));
  }
  return false;
}

}  // namespace tapeloom
