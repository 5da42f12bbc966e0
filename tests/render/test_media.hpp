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

// Frames, size, rate and comment of a video, as ffprobe reports them.
struct VideoFacts {
  int width = 0, height = 0;
  std::string codec, frame_rate, comment;
  long frames = 0;
};
VideoFacts probe_video(const std::filesystem::path& path);

}  // namespace tapeloom::testing
