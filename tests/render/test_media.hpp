#pragma once
// Media fixtures made with ffmpeg's lavfi sources at test time.
#include <filesystem>
#include <string>
#include <vector>

namespace tapeloom::testing {

// Encodes `seconds` of the lavfi `source` (e.g. "testsrc2", "color=c=red")
// at `w`×`h` and `fps` into `path`. Throws when ffmpeg fails.
void make_video(const std::filesystem::path& path, int w, int h, int fps, double seconds,
                const std::string& source = "testsrc2", const std::string& codec = "mjpeg");

// Frames, size, rate, comment and colour description of a video, as ffprobe
// reports them; `colour` is range, matrix, transfer and primaries
// ("tv/bt709/bt709/bt709").
struct VideoFacts {
  int width = 0, height = 0;
  std::string codec, frame_rate, comment, colour;
  long frames = 0;
};
VideoFacts probe_video(const std::filesystem::path& path);

}  // namespace tapeloom::testing
