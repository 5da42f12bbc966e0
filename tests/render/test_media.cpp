/*
 * Makes video fixtures and reads back their properties by running the ffmpeg and ffprobe command
 * line tools through run_shell. make_video turns a lavfi source description into one encode
 * command, and probe_video parses ffprobe's key=value lines into a VideoFacts.
 */
#include "test_media.hpp"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "support/test_env.hpp"

namespace tapeloom::testing {

void make_video(const std::filesystem::path& path, int w, int h, int fps, double seconds, const std::string& source,
                const std::string& codec) {
  // The size, rate and duration options are appended to the source. A bare name needs = before its
  // first option, a source with options needs a colon: testsrc2 becomes testsrc2=size=..., and
  // color=c=red becomes color=c=red:size=....
  std::string src = source.find('=') == std::string::npos ? source + "=" : source + ":";
  std::string cmd = fmt::format(
      "ffmpeg -v error -y -f lavfi -i '{}size={}x{}:rate={}:duration={}' -c:v {} -pix_fmt {} '{}' 2>&1", src, w, h,
      fps, seconds, codec, codec == "mjpeg" ? "yuvj420p" : "yuv420p", path.string());
  int status = 0;
  std::string out = run_shell(cmd, &status);
  if (status != 0) throw std::runtime_error("fixture video failed: " + out);
}

VideoFacts probe_video(const std::filesystem::path& path) {
  // -count_frames makes ffprobe decode the stream, so nb_read_frames is a real count and not the
  // container's claim.
  std::string out = run_shell(fmt::format(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,codec_name,r_frame_rate,nb_read_frames,color_range,color_space,color_transfer,"
      "color_primaries:format_tags=comment -of default=noprint_wrappers=1 "
      "'{}'",
      path.string()));
  VideoFacts f;
  std::string range, matrix, transfer, primaries;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splitting at the first = keeps any later ones in the value, as a comment tag may hold them.
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "width") f.width = std::stoi(v);
    else if (k == "height") f.height = std::stoi(v);
    else if (k == "codec_name") f.codec = v;
    else if (k == "r_frame_rate") f.frame_rate = v;
    else if (k == "nb_read_frames") f.frames = std::stol(v);
    else if (k == "TAG:comment") f.comment = v;
    else if (k == "color_range") range = v;
    else if (k == "color_space") matrix = v;
    else if (k == "color_transfer") transfer = v;
    else if (k == "color_primaries") primaries = v;
  }
  f.colour = range + "/" + matrix + "/" + transfer + "/" + primaries;
  return f;
}

}  // namespace tapeloom::testing
