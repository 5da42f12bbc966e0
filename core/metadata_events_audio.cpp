/*
 * Supplies the tables that tie the fields of the sound-track records to member names. Each spec()
 * builds its table in a function-local static on the first call and returns a reference to that
 * same object from then on, so callers share one table per type. The order of the member() lines
 * is data, not layout: it fixes the positions in the array form and in the written line, so a
 * swapped pair changes both.
 */
#include "core/metadata_events_audio.hpp"

namespace tapeloom {

using namespace events;

// id is a std::optional and carries its own sort, so a line without an id stays distinct from one
// whose id is an empty text.
const RecordSpec<Say>& RecordTraits<Say>::spec() {
  static const RecordSpec<Say> s{"Say", {
      member("frame", &Say::frame),
      member("index", &Say::index),
      member("id", &Say::id, Sort::optional_default_unset),
      member("text", &Say::text),
      member("audio_path", &Say::audio_path),
      member("duration_ms", &Say::duration_ms),
  }};
  return s;
}

const RecordSpec<VoiceoverMeta>& RecordTraits<VoiceoverMeta>::spec() {
  static const RecordSpec<VoiceoverMeta> s{"VoiceoverMeta", {member("subtitles", &VoiceoverMeta::subtitles)}};
  return s;
}

// bpm and volume are the optional members. An unset volume leaves the two bed volumes in force,
// while a volume set to 0.0 overrides both, so the two cases must not be folded together.
const RecordSpec<MusicStart>& RecordTraits<MusicStart>::spec() {
  static const RecordSpec<MusicStart> s{"MusicStart", {
      member("frame", &MusicStart::frame),
      member("source_path", &MusicStart::source_path),
      member("source_duration_ms", &MusicStart::source_duration_ms),
      member("start_offset_ms", &MusicStart::start_offset_ms),
      member("loop", &MusicStart::loop),
      member("bpm", &MusicStart::bpm, Sort::optional_default_unset),
      member("volume", &MusicStart::volume, Sort::optional_default_unset),
      member("bed_volume", &MusicStart::bed_volume),
      member("bed_volume_with_voiceover", &MusicStart::bed_volume_with_voiceover),
      member("duck_enabled", &MusicStart::duck_enabled),
      member("duck_to", &MusicStart::duck_to),
      member("duck_ramp_ms", &MusicStart::duck_ramp_ms),
      member("crossfade_ms", &MusicStart::crossfade_ms),
  }};
  return s;
}

const RecordSpec<MusicStop>& RecordTraits<MusicStop>::spec() {
  static const RecordSpec<MusicStop> s{"MusicStop", {
      member("frame", &MusicStop::frame),
      member("fade_ms", &MusicStop::fade_ms),
  }};
  return s;
}

const RecordSpec<MusicResume>& RecordTraits<MusicResume>::spec() {
  static const RecordSpec<MusicResume> s{"MusicResume", {
      member("frame", &MusicResume::frame),
      member("fade_ms", &MusicResume::fade_ms),
  }};
  return s;
}

const RecordSpec<SfxManifest>& RecordTraits<SfxManifest>::spec() {
  static const RecordSpec<SfxManifest> s{"SfxManifest", {member("entries", &SfxManifest::entries)}};
  return s;
}

const RecordSpec<Sfx>& RecordTraits<Sfx>::spec() {
  static const RecordSpec<Sfx> s{"Sfx", {
      member("frame", &Sfx::frame),
      member("path", &Sfx::path),
      member("duration_ms", &Sfx::duration_ms),
      member("volume", &Sfx::volume),
      member("variation_pitch", &Sfx::variation_pitch),
      member("variation_gain", &Sfx::variation_gain),
  }};
  return s;
}

}  // namespace tapeloom
