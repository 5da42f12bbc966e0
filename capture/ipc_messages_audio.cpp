/*
 * Builds one static member table for each voice-over, music and sound-effect cue, pairing a quoted
 * name with a pointer to the field it stands for. `spec()` hands out a reference to that table,
 * built on the first call and kept until the program ends. The compiler does not check a name
 * against its field, so renaming a field leaves the quoted name as it was.
 */
#include "capture/ipc_messages_audio.hpp"

namespace tapeloom {

const RecordSpec<client::Say>& RecordTraits<client::Say>::spec() {
  using M = client::Say;
  // `id` is the one entry marked optional, so a line without it differs from one whose `id` is
  // empty.
  static const RecordSpec<M> s{"Say", {
      member("session_id", &M::session_id),
      member("index", &M::index),
      member("id", &M::id, Sort::optional),
      member("text", &M::text),
      member("audio_path", &M::audio_path),
      member("duration_ms", &M::duration_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::VoiceoverMeta>& RecordTraits<client::VoiceoverMeta>::spec() {
  using M = client::VoiceoverMeta;
  // No `timestamp_ms` entry, unlike `Say`.
  static const RecordSpec<M> s{"VoiceoverMeta", {
      member("session_id", &M::session_id),
      member("subtitles", &M::subtitles),
  }};
  return s;
}

const RecordSpec<client::MusicStart>& RecordTraits<client::MusicStart>::spec() {
  using M = client::MusicStart;
  // `bpm` and `volume` are marked optional, but the two bed volumes are not. They sit sixth and
  // seventh, so moving either one shifts the positions of the entries after it.
  static const RecordSpec<M> s{"MusicStart", {
      member("session_id", &M::session_id),
      member("source_path", &M::source_path),
      member("source_duration_ms", &M::source_duration_ms),
      member("start_offset_ms", &M::start_offset_ms),
      member("loop", &M::loop),
      member("bpm", &M::bpm, Sort::optional),
      member("volume", &M::volume, Sort::optional),
      member("bed_volume", &M::bed_volume),
      member("bed_volume_with_voiceover", &M::bed_volume_with_voiceover),
      member("duck_enabled", &M::duck_enabled),
      member("duck_to", &M::duck_to),
      member("duck_ramp_ms", &M::duck_ramp_ms),
      member("crossfade_ms", &M::crossfade_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::MusicStop>& RecordTraits<client::MusicStop>::spec() {
  using M = client::MusicStop;
  static const RecordSpec<M> s{"MusicStop", {
      member("session_id", &M::session_id),
      member("fade_ms", &M::fade_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::MusicResume>& RecordTraits<client::MusicResume>::spec() {
  using M = client::MusicResume;
  // Same names and order as `MusicStop`; the record name is what differs between the two tables.
  static const RecordSpec<M> s{"MusicResume", {
      member("session_id", &M::session_id),
      member("fade_ms", &M::fade_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::SfxManifest>& RecordTraits<client::SfxManifest>::spec() {
  using M = client::SfxManifest;
  static const RecordSpec<M> s{"SfxManifest", {
      member("session_id", &M::session_id),
      member("entries", &M::entries),
  }};
  return s;
}

const RecordSpec<client::Sfx>& RecordTraits<client::Sfx>::spec() {
  using M = client::Sfx;
  // `volume` has no optional mark here, although `MusicStart` marks its own.
  static const RecordSpec<M> s{"Sfx", {
      member("session_id", &M::session_id),
      member("path", &M::path),
      member("duration_ms", &M::duration_ms),
      member("volume", &M::volume),
      member("variation_pitch", &M::variation_pitch),
      member("variation_gain", &M::variation_gain),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
