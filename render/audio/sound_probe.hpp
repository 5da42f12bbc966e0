#pragma once
// Every sound file a session names is looked at once, before anything is
// encoded: it must be a regular file that ffmpeg reads as sound. A file that
// is missing, empty, unreadable or without an audio stream fails the render
// in one line naming it, instead of a mix that fails (or quietly lacks it)
// minutes later.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

struct AudioInputs;

// What the probe learnt of a usable sound file: its length in seconds, when
// the container gives one.
struct SoundFile {
  std::optional<double> seconds;
};

// The facts of ffprobe's "key=value" lines for one file: whether a stream is
// audio, and the container's duration.
struct SoundProbeText {
  bool has_audio = false;
  std::optional<double> seconds;
};
SoundProbeText parse_sound_probe(std::string_view text);

// ffprobe's reason for refusing a file: its last line, without the
// "file:<path>: " it starts with.
std::string probe_failure_reason(std::string_view stderr_text);

// How long one ffprobe may take over one sound file. It reads only the
// file's header, which takes milliseconds; one that takes this long is stuck
// (a file that became a pipe, a hung network mount) and is ended.
inline constexpr std::chrono::milliseconds kSoundProbeDeadline{30'000};

// Errors, each naming the file: "sound file '<path>' is missing", "… is not a
// regular file", "… is empty", "… has no audio stream", "… cannot be read: "
// with ffprobe's reason; "failed to probe …: ffprobe was killed by signal …",
// "… did not answer within … s and was stopped"; the ffprobe lookup's error.
Result<SoundFile> probe_sound_file(const std::string& path,
                                   std::chrono::milliseconds deadline = kSoundProbeDeadline);

// The soft limit on open files (RLIMIT_NOFILE) that a child inherits; none
// when unlimited.
std::optional<std::uint64_t> open_file_limit();

// How many distinct sound files the mix may read: it opens every one at once,
// beside its standard streams, the picture, the graph and the output, within
// the soft limit on open files (RLIMIT_NOFILE) that it inherits.
std::size_t sound_file_limit();

// Probes every distinct file the session's sound would play (voice-over lines,
// music tracks, sfx records, and the manifest entries that sound for a
// recorded event), in that order, and keeps what was learnt in
// `inputs.sound_files`. More files than sound_file_limit() fail before any is
// probed, saying how many and the limit; otherwise the first unusable file
// fails.
Status probe_sound_files(AudioInputs& inputs, std::span<const MetadataEvent> events,
                         std::chrono::milliseconds deadline = kSoundProbeDeadline);

}  // namespace tapeloom
