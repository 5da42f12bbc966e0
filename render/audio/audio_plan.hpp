#pragma once
// The session's sound track as plain data, planned once from the recorded
// events: what is known before the picture is encoded (the voice-over lines,
// the music cues, the sound-effect manifest, whether there is anything to
// hear at all), and, once the picture's length is known, the clips and
// segments the mix plays.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/metadata_event.hpp"
#include "core/sfx_manifest.hpp"
#include "render/audio/audio_mix.hpp"
#include "render/audio/music.hpp"
#include "render/audio/sound_probe.hpp"
#include "render/audio/voiceover.hpp"

namespace tapeloom {

struct AudioInputs {
  // The rate the picture is written at (the output's), at least 1: every
  // frame↔ms conversion uses it, so a sound plays where its frame is shown.
  std::uint32_t fps = 1;
  std::vector<VoiceoverLine> lines;        // sorted by frame, then index
  std::vector<AudioClip> voice_clips;      // one per line, same order
  std::vector<std::string> labels;         // one per line, same order
  std::vector<VoiceoverInterval> intervals;
  std::vector<MusicCue> music;             // sorted by frame
  std::vector<SfxManifestEntry> sfx_entries;
  bool subtitles = true;
  // Something may be heard: a voice-over line, a music record, an sfx record,
  // or a manifest entry that sounds for a recorded event.
  bool has_audio = false;
  // Every sound file the mix may play, once probed (probe_sound_files).
  std::map<std::string, SoundFile> sound_files;
};

// `picture_fps`: the rate the encoder writes; one output frame is written per
// captured frame, so captured frame f is shown at f / picture_fps.
AudioInputs plan_audio_inputs(std::span<const MetadataEvent> events, std::uint32_t picture_fps);

struct AudioMixPlan {
  std::uint64_t video_ms = 0;            // the picture's length
  std::vector<AudioClip> clips;          // voice-over, then sound effects; each starts before video_ms
  std::vector<MusicSegment> segments;    // music, then looped sound effects
  std::vector<std::string> warnings;     // sound effects running past the end
};

// The mix for a picture of `frames` frames at the picture's rate. Fails when
// a voice-over line does not fit before the next one.
Result<AudioMixPlan> plan_audio_mix(const AudioInputs& inputs, std::span<const MetadataEvent> events,
                                    std::uint64_t frames);

}  // namespace tapeloom
