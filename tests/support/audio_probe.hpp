#pragma once
// Looking at a rendered sound track with ffprobe and ffmpeg's astats, and
// making the sounds that go in with ffmpeg's lavfi sources.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "support/test_env.hpp"

namespace tapeloom::testing {

// Writes `seconds` of the lavfi audio `source` ("sine=f=440") as stereo WAV.
inline void make_sound(const std::filesystem::path& path, const std::string& source, double seconds,
                       double volume = 1.0) {
  int status = 0;
  std::string out = run_shell(fmt::format("ffmpeg -v error -y -f lavfi -i '{}:d={}' -af volume={} -ac 2 '{}' 2>&1",
                                          source, seconds, volume, path.string()),
                              &status);
  if (status != 0) throw std::runtime_error("fixture sound failed: " + out);
}

// "codec_name,sample_rate,channels" of the first audio stream ("" without one).
inline std::string audio_stream(const std::filesystem::path& path) {
  std::string out = run_shell(fmt::format(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '{}'",
      path.string()));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Duration of the stream `kind` ("a:0", "v:0") in seconds; NaN when unknown.
inline double stream_seconds(const std::filesystem::path& path, const std::string& kind) {
  std::string out = run_shell(fmt::format(
      "ffprobe -v error -select_streams {} -show_entries stream=duration -of csv=p=0 '{}'", kind, path.string()));
  try {
    return std::stod(out);
  } catch (...) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// RMS level in dB of the sound track between `from` and `to` seconds after
// `filter` (e.g. a band pass picking out one source); -inf for silence.
inline double rms_db(const std::filesystem::path& path, double from, double to, const std::string& filter = "") {
  std::string chain = fmt::format("atrim=start={}:end={},{}{}astats", from, to, filter, filter.empty() ? "" : ",");
  std::string out = run_shell(fmt::format(
      "ffmpeg -hide_banner -nostats -i '{}' -map 0:a -af '{}' -f null - 2>&1 | grep 'RMS level dB' | tail -n 1",
      path.string(), chain));
  auto colon = out.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("no astats output for " + path.string());
  std::string value = out.substr(colon + 1);
  if (value.find("inf") != std::string::npos) return -std::numeric_limits<double>::infinity();
  return std::stod(value);
}

}  // namespace tapeloom::testing
