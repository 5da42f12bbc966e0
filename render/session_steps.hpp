#pragma once
// The steps of one session's render, in the order the driver runs them
// (render/render_session.cpp): load the events, open the source video, make the
// compositor and the session's assets, build the tracks, start the encoder,
// run the frame loop, finish the video. Each step logs its own lines to
// "tapeloom::render" and fails with the text naming what failed.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/metadata_event.hpp"
#include "core/session_dir.hpp"
#include "render/background/background_frame.hpp"
#include "render/compositor.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/pause_range.hpp"
#include "render/render_config.hpp"
#include "render/render_progress.hpp"
#include "render/render_timings.hpp"
#include "render/session_assets.hpp"
#include "render/session_tracks.hpp"

namespace tapeloom {

struct RenderOutput {
  std::filesystem::path output_path;  // <session>/output/<name>.mp4
  std::uint64_t size = 0;             // bytes; 0 when the file cannot be looked at
  std::uint32_t width = 0;            // the encoded frame size (output section)
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
};

// The session's records on output frame numbers.
struct SessionEvents {
  std::vector<MetadataEvent> events;  // file order, paused stretches removed
  std::vector<PauseRange> pauses;     // captured frame indexes the frame loop drops
  std::uint64_t last_frame = 0;       // largest frame number among the events, 0 without any
};

// Reads metadata.jsonl (a line that does not read is skipped with a warning
// naming it) and removes the paused stretches.
Result<SessionEvents> load_session_events(const SessionDir& session);

// Opens intermediate.mov for decoding at the capture rate.
Result<VideoDecoder> open_source_video(const SessionDir& session, const GeometryValues& geometry);

// Creates the chrome directory and the compositor for the decoded frames'
// size, with the session's cursor pictures and font in `assets` (their
// warnings come before the "Render cache built" line).
Result<Compositor> make_compositor(const SessionDir& session, const RenderConfig& config,
                                   const VideoDecoder& decoder, SessionAssets& assets);

// The encoder's settings for the output section, as start_encoder spawns it;
// `threads` and `lookahead` as for start_encoder.
EncoderSettings encoder_settings(const OutputConfig& output, std::uint32_t threads = 0, std::uint32_t lookahead = 0);

// The running encoder and the file it writes. Until keep() the file counts as
// partial: it is removed on Ctrl-C, and on every other way out the encoder is
// ended and the file removed, so that a failed encode (a full disk, a file cut
// short) leaves only the recording behind.
class StartedEncoder {
 public:
  StartedEncoder(FfmpegEncoder encoder, std::filesystem::path target);
  StartedEncoder(StartedEncoder&& other) noexcept;
  StartedEncoder& operator=(StartedEncoder&&) = delete;
  ~StartedEncoder();

  // The file holds the whole picture (finish_video succeeded): it stays.
  void keep();

  FfmpegEncoder encoder;
  std::filesystem::path target;

 private:
  bool owns_target_ = true;
};
// Creates the output directory and starts the encoder writing `target`: the
// session's video, or its picture-only file when sound is mixed in afterwards.
// `threads` and `lookahead`: the encoder's worker threads and the frames it
// looks ahead (EncoderSettings), 0 for the encoder's own choice.
Result<StartedEncoder> start_encoder(const SessionDir& session, const OutputConfig& output,
                                     std::filesystem::path target, std::uint32_t threads = 0,
                                     std::uint32_t lookahead = 0);

// What the frame loop of one session reads and keeps.
struct SessionFrames {
  const SessionEvents& events;
  const ProjectConfig& config;
  Compositor& compositor;
  SessionAssets& assets;
  SessionTracks& tracks;  // its background timeline built (build_bg_timeline)
  // The background's GPU renderer being opened since the render started;
  // none: opened by the frame loop's set-up when the background changes.
  GpuBackgroundOpening* gpu = nullptr;
};
// Sets up the per-frame background, then plans, composes and encodes every
// frame; gives the number of frames written. Writing none (everything paused,
// or nothing decoded) is an error.
Result<std::uint64_t> render_frames(const SessionFrames& session, VideoDecoder& decoder, FfmpegEncoder& encoder,
                                    const RenderProgress& progress, RenderTimings& timings,
                                    CompositeTimings& composite_timings);

// Ends the encoder's input, waits for it and checks that `target` holds the
// `frames` written (check_written_video); errors "FFmpeg encoder failed" over
// the cause.
Status finish_video(FfmpegEncoder&& encoder, const std::filesystem::path& target, std::uint64_t frames,
                    RenderTimings& timings);

// The result for the file at `path`, written at the output section's size.
RenderOutput render_output(const std::filesystem::path& path, const OutputConfig& output);

}  // namespace tapeloom
