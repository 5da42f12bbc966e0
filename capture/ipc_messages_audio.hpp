#pragma once
// Voice-over, music and sound-effect cues: each carries its record's payload
// (core/metadata_events_audio.hpp). Levels and variations are carried as the
// script gave them; the audio mix interprets them.
#include "capture/ipc_cue.hpp"
#include "core/metadata_events_audio.hpp"

namespace tapeloom::client {

using Say = Cue<events::Say>;
using VoiceoverMeta = Cue<events::VoiceoverMeta>;  // no time: it holds for the whole session
using MusicStart = Cue<events::MusicStart>;
using MusicStop = Cue<events::MusicStop>;
using MusicResume = Cue<events::MusicResume>;
using SfxManifest = Cue<events::SfxManifest>;  // no time: the sounds the session may use
using Sfx = Cue<events::Sfx>;

}  // namespace tapeloom::client
