#pragma once
// The render's audio steps, run after the picture has been encoded: mix the
// sound under the picture into the session's final video, and write the
// voice-over subtitles beside it.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"
#include "core/metadata_event.hpp"
#include "core/session_dir.hpp"
#include "render/audio/audio_plan.hpp"

namespace tapeloom {

// Where the encoder writes the picture: video_only.mp4 when sound is to be
// mixed in afterwards, else the final output/<name>.mp4.
std::filesystem::path picture_path(const SessionDir& session, const AudioInputs& inputs);

// Before the picture is encoded: whether the mix of a picture of at most
// `frames` frames can hold its sound files open at once (mix_open_files
// within sound_file_limit). A mix of many clips reads a file again in each
// group graph that plays it, so distinct files alone can pass the limit's
// check and the mix still fail. A plan that does not come together is left
// for mix_audio to report. Error: how many files, how many distinct, and the
// limits.
Status check_mix_open_files(const AudioInputs& inputs, std::span<const MetadataEvent> events, std::uint64_t frames);

// With sound: plans the mix for the `frames` encoded, warns about sound
// effects running past the end, then mixes into the final video, checks that
// it holds all `frames` (check_written_video) and removes video_only.mp4;
// when nothing is left to hear, moves video_only.mp4 to the final path.
// Without sound nothing happens. A mix that fails leaves video_only.mp4 and
// no final video. Errors: the voice-over fit check's; "failed to mux audio
// (voiceover + music + sfx)" or "failed to finalize video (no audio clips
// materialized)" over the cause.
Status mix_audio(const SessionDir& session, const AudioInputs& inputs, std::span<const MetadataEvent> events,
                 std::uint64_t frames, bool provenance);

// Writes output/<name>.srt when the session has voice-over lines, subtitles
// are on and the lines make at least one cue. Error: "failed to write srt"
// over the cause.
Status write_subtitles(const SessionDir& session, const AudioInputs& inputs);

}  // namespace tapeloom
