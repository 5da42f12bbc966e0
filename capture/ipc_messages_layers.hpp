#pragma once
// Masks, overlays and background changes laid over a session: each carries
// its record's payload (core/metadata_events_layers.hpp). `props` and `target`
// are free JSON values that the render layers interpret.
#include "capture/ipc_cue.hpp"
#include "core/metadata_events_layers.hpp"

namespace tapeloom::client {

using MaskCreate = Cue<events::MaskCreate>;
using MaskKeyframe = Cue<events::MaskKeyframe>;
using OverlayCreate = Cue<events::OverlayCreate>;
using OverlayKeyframe = Cue<events::OverlayKeyframe>;
using BackgroundChange = Cue<events::BackgroundChange>;

}  // namespace tapeloom::client
