#pragma once
// Locating ffmpeg/ffprobe and asking ffprobe about a video: its size, frame
// rate and duration. Everything here runs synchronously on the caller's thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

// How a file is named on an ffmpeg or ffprobe command line: "file:" and the
// absolute path, so that no name is read as an option ("-x.mov") or as
// another protocol ("http:...", "concat:...").
std::string ffmpeg_file_arg(const std::string& path);

// Full paths of the programs along PATH.
Result<std::string> find_ffmpeg();
Result<std::string> find_ffprobe();

// What the stream probe reports of the first video stream. A size that is
// missing or does not read as an unsigned 32-bit number is absent.
struct StreamProbe {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  double frame_rate = 30.0;  // the source rate; 30 when not reported or unreadable
  // The decoded pixels' layout and colour tags as ffprobe names them
  // ("yuv420p", "bt709", "tv"...); empty when not reported.
  std::string pix_fmt;
  std::string color_space;
  std::string color_range;
};

// Parses "key=value" lines of `ffprobe -show_entries stream=width,height,...`.
StreamProbe parse_stream_probe(std::string_view text);
// An "r_frame_rate" value: "30000/1001", "25", "0/0" (gives 30).
double parse_frame_rate(std::string_view value);
// The last packet timestamp plus one frame of `source_rate`, from the
// "pts_time"/"dts_time" lines of a packet probe; pts wins over dts.
std::optional<double> duration_from_packets(std::string_view text, double source_rate);

// The duration in seconds from `entry` ("format=duration" or
// "stream=duration"); none when ffprobe fails or gives no positive finite value.
Result<std::optional<double>> probe_duration(const std::string& path, std::string_view entry);

// Runs the stream probe on `path`: "failed to run ffprobe" when it cannot be
// started, "ffprobe failed: " with its error output when it exits non-zero.
Result<StreamProbe> probe_stream(const std::string& path);

// The video's duration in seconds when its container has none (the caller
// asked it already, with probe_duration), first answer wins: the stream's
// duration, then the last packet timestamp plus one frame of `source_rate`.
// Failures of the probes only lead to none.
std::optional<double> find_duration_past_container(const std::string& path, double source_rate);

// How long counting a written video's frames may take: ffprobe reads its
// packets without decoding them, at hundreds of megabytes a second.
std::chrono::milliseconds written_video_deadline(std::uint64_t frames);

// Checks that the video ffmpeg wrote at `path` is whole: it opens, and its
// first video stream holds `frames` packets (one per frame written). Errors:
// "<path> does not open: " with ffprobe's reason, "<path> holds N of M
// frames", "ffprobe did not finish counting the frames of <path> within …
// s and was stopped", "failed to run ffprobe" over the cause, the ffprobe
// lookup's error.
Status check_written_video(const std::string& path, std::uint64_t frames);

// The shortest decimal text that reads back as `value`, never with an
// exponent: 30 for 30.0, 29.97 for 29.97.
std::string shortest_decimal(double value);

}  // namespace tapeloom
