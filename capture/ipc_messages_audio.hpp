#pragma once
// Voice-over, music and sound-effect cues. Levels and variations are carried
// as the script gave them; the audio mix interprets them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sfx_manifest.hpp"
#include "core/record.hpp"

namespace tapeloom::client {

struct Say {
  std::string session_id;
  std::uint32_t index = 0;  // the line's number
  std::optional<std::string> id;
  std::string text;        // the subtitles are made from it
  std::string audio_path;  // the spoken line
  std::uint64_t duration_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Say&) const = default;
};

struct VoiceoverMeta {
  std::string session_id;
  bool subtitles = true;  // whether the voice-over lines also become a subtitle file
  bool operator==(const VoiceoverMeta&) const = default;
};

struct MusicStart {
  std::string session_id;
  std::string source_path;
  std::uint64_t source_duration_ms = 0;
  std::uint64_t start_offset_ms = 0;  // where in the file playing begins
  bool loop = false;
  std::optional<double> bpm;
  std::optional<float> volume;
  float bed_volume = 0.0f;
  float bed_volume_with_voiceover = 0.0f;
  bool duck_enabled = false;  // lowered under the voice-over lines
  float duck_to = 0.0f;
  std::uint64_t duck_ramp_ms = 0;
  std::uint64_t crossfade_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MusicStart&) const = default;
};

struct MusicStop {
  std::string session_id;
  std::uint64_t fade_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MusicStop&) const = default;
};

struct MusicResume {
  std::string session_id;
  std::uint64_t fade_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MusicResume&) const = default;
};

struct SfxManifest {
  std::string session_id;
  std::vector<SfxManifestEntry> entries;
  bool operator==(const SfxManifest&) const = default;
};

struct Sfx {
  std::string session_id;
  std::string path;
  std::uint64_t duration_ms = 0;
  float volume = 0.0f;
  float variation_pitch = 0.0f;
  float variation_gain = 0.0f;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Sfx&) const = default;
};

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::Say> {
  static const RecordSpec<client::Say>& spec();
};
template <>
struct RecordTraits<client::VoiceoverMeta> {
  static const RecordSpec<client::VoiceoverMeta>& spec();
};
template <>
struct RecordTraits<client::MusicStart> {
  static const RecordSpec<client::MusicStart>& spec();
};
template <>
struct RecordTraits<client::MusicStop> {
  static const RecordSpec<client::MusicStop>& spec();
};
template <>
struct RecordTraits<client::MusicResume> {
  static const RecordSpec<client::MusicResume>& spec();
};
template <>
struct RecordTraits<client::SfxManifest> {
  static const RecordSpec<client::SfxManifest>& spec();
};
template <>
struct RecordTraits<client::Sfx> {
  static const RecordSpec<client::Sfx>& spec();
};

}  // namespace tapeloom
