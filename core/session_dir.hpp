#pragma once
// One recording session's directory under the run's sessions directory, and
// the names of everything inside it. Every part that builds a path into a
// session directory takes the names from here.
//
//   <sessions_dir>/<name>/
//     metadata.jsonl        events, written while recording
//     intermediate.mov      captured frames
//     video_only.mp4        encoded picture, when audio is mixed in afterwards
//     chrome/               render scratch
//     output/<name>.mp4     the finished video
//     output/<name>.srt     voice-over subtitles
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

inline constexpr std::string_view kMetadataFileName = "metadata.jsonl";
inline constexpr std::string_view kIntermediateFileName = "intermediate.mov";
inline constexpr std::string_view kVideoOnlyFileName = "video_only.mp4";
inline constexpr std::string_view kChromeDirName = "chrome";
inline constexpr std::string_view kOutputDirName = "output";
inline constexpr std::string_view kVideoExtension = ".mp4";
inline constexpr std::string_view kSubtitlesExtension = ".srt";

// What a kept recording holds, said wherever the run names kept recordings:
// the capture writes every frame it takes, and only the render leaves out
// the stretches the script cut, so the file shows the page as it was before
// the masks made on the session's first lines hid their elements.
inline constexpr std::string_view kKeptRecordingText =
    "each intermediate.mov holds every frame captured, also those the video leaves out: the script's pauses and the "
    "page before a first-line mask hid its element";

inline constexpr std::string_view kInvalidSessionNameText =
    "invalid session name: must not contain '/', '\\', or '..'";

// Whether `name` may become a directory name under the sessions directory:
// no "/", "\" or "..", and neither empty, ".", nor holding control characters
// (those would make the session directory the sessions directory itself, or
// a name no tool can show).
bool is_valid_session_name(std::string_view name);

struct SessionDir {
  std::string name;            // also the stem of the output file names
  std::filesystem::path path;  // sessions_dir / name

  // Checks `name`, then creates the session directory (parents included)
  // with `chrome` and `output` inside it. An existing directory is kept with
  // its contents. Nothing is removed on failure.
  static Result<SessionDir> create(const std::filesystem::path& sessions_dir, std::string_view name);

  std::filesystem::path metadata_path() const { return path / kMetadataFileName; }
  std::filesystem::path intermediate_path() const { return path / kIntermediateFileName; }
  std::filesystem::path video_only_path() const { return path / kVideoOnlyFileName; }
  std::filesystem::path chrome_dir() const { return path / kChromeDirName; }
  std::filesystem::path output_dir() const { return path / kOutputDirName; }
  // path / "output" / name.mp4 and name.srt: only joins text, touches no disk.
  std::filesystem::path output_video_path() const;
  std::filesystem::path subtitles_path() const;
};

}  // namespace tapeloom
