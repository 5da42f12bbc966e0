#pragma once
// Starting a session's capture: up to three attempts with a randomised pause
// between them, then the session's metadata.jsonl opened afresh with its
// geometry (and config) record. Runs on a thread of its own under the
// orchestrator's 60-second watchdog.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/ipc_messages.hpp"
#include "capture/metadata_writer.hpp"
#include "cli/record/capture_layer.hpp"
#include "cli/record/owned_session_dir.hpp"
#include "cli/ui.hpp"
#include "core/json_value.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

inline constexpr int kCaptureStartAttempts = 3;

struct CaptureStartJob {
  OwnedSessionDir dir;
  std::filesystem::path out_dir;   // passed through
  std::optional<JsonValue> config;  // the start message's config, written as the second record
  events::Geometry geometry;       // the first record
  UiHandle ui;                     // for the retry warning
  xcb_window_t window = 0;
  double page_width = 0;   // runner coordinates of the page area; passed through
  double page_height = 0;
  std::uint32_t fps = 0;
  std::uint32_t enc_width = 0;  // the size of the frames the capture grabs
  std::uint32_t enc_height = 0;
};

struct StartedCapture {
  OwnedSessionDir dir;
  MetadataWriter writer;
  std::unique_ptr<SessionCapture> capture;
  std::filesystem::path out_dir;
  std::chrono::steady_clock::time_point started_at;  // right after the capture started
  double page_width = 0;
  double page_height = 0;
  std::uint32_t fps = 0;
};

// Bounds used when the window cannot be measured: a fixed, common browser
// window size, so such a session still gets a predictable page size and
// geometry record (not a value to tune).
inline constexpr WindowBounds kFallbackWindowBounds{0, 0, 1280, 800};

// Fills the job's page size, encoder size and geometry record from the start
// message, the window's bounds and the display scale.
CaptureStartJob make_capture_start_job(const client::Start& start, xcb_window_t window, double scale,
                                       const WindowBounds& bounds, OwnedSessionDir dir,
                                       std::filesystem::path out_dir, std::uint32_t fps, UiHandle ui);

// The records a started session's metadata.jsonl begins with: the geometry,
// then the start message's config when it has one.
std::vector<MetadataEvent> capture_start_records(const CaptureStartJob& job);

// TAPELOOM_TEST_CAPTURE_START_FAIL as an unsigned decimal (one leading "+"
// allowed); nullopt when unset or not a number.
std::optional<std::uint64_t> injected_capture_start_failures();

// The pause before the next attempt, from the nanoseconds of the wall clock.
std::chrono::milliseconds retry_pause(int failed_attempt, std::uint64_t wall_nanos);

// Blocking. The error's text is meant for the script's author.
Result<StartedCapture> start_capture_with_retries(CaptureStartJob job, CaptureLayer& layer);

// Runs `start_capture_with_retries` on a thread of its own and waits at most
// `watchdog` for it. A start that outlives the watchdog is left to finish on
// its own; if it then succeeds, its capture is stopped and dropped.
Result<StartedCapture> start_capture_with_watchdog(CaptureStartJob job, std::shared_ptr<CaptureLayer> layer,
                                                   std::chrono::steady_clock::duration watchdog);

}  // namespace tapeloom
