/*
 * Turns a client's start message and a measured window into a running capture with a fresh
 * metadata file. `make_capture_start_job` gathers all that a start needs into one job, which then
 * travels by value, so a thread that outlives its caller owns what it works on.
 * `start_capture_with_watchdog` moves the job to a detached thread, where
 * `start_capture_with_retries` asks the capture layer for a recording until one starts or trying
 * again is pointless. The metadata is emptied and written only once a capture runs, so a start
 * that fails every attempt leaves an earlier metadata.jsonl as it was.
 */
#include "cli/record/capture_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "core/panic.hpp"

namespace tapeloom {
namespace {

// Clearing the lowest bit rounds down: a width of 1281 gives 1280, and 1 gives 0.
std::uint32_t even_pixels(double v) { return saturate_cast<std::uint32_t>(v) & ~std::uint32_t{1}; }

// Lowers ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Failures that another attempt cannot mend. The words are fixed: they are how
// the capture layers of every platform say so ("tcc" is macOS's permission
// store), so one rule serves them all.
bool is_final_failure(std::string_view text) {
  const std::string t = lower(text);
  // Searched for in lowered text, so a word added here must be lower case to match.
  for (std::string_view word : {"permission", "not permitted", "tcc", "capture clamped"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

// A lone failure is returned untouched; several are numbered from 1, each on its own line. The
// caller passes at least one.
std::string joined_failures(const std::vector<std::string>& failures) {
  if (failures.size() == 1) return failures.front();
  std::string text = fmt::format("capture failed after {} attempt(s):", failures.size());
  bool timed_out = false;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    text += fmt::format("\n  [{}] {}", i + 1, failures[i]);
    timed_out = timed_out || failures[i].find("startCapture timed out") != std::string::npos;
  }
  if (timed_out) text += "\nIs another recording running on this machine?";
  return text;
}

// Gives only the nanoseconds within the current second, 0 to 999,999,999, which is enough to
// spread the retry pauses. A clock set before the epoch gives 0, so the cast can't wrap.
std::uint64_t wall_clock_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                    1'000'000'000);
}

// Empties a stale metadata.jsonl of an earlier session of the same name,
// then opens it for appending.
Result<MetadataWriter> open_fresh_metadata(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    // Truncating here makes a file that can't be emptied an error, instead of new records landing
    // after stale ones.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::sys(path.string(), errno));
    ::close(fd);
  }
  return MetadataWriter::open(path);
}

}  // namespace

CaptureStartJob make_capture_start_job(const client::Start& start, xcb_window_t window, double scale,
                                       const WindowBounds& bounds, OwnedSessionDir dir,
                                       std::filesystem::path out_dir, std::uint32_t fps, UiHandle ui) {
  CaptureStartJob job;
  events::Geometry& g = job.geometry;
  // A missing size and a size of 0 count alike, and one without the other isn't used.
  const std::uint32_t inner_w = start.playwright_inner_width.value_or(0);
  const std::uint32_t inner_h = start.playwright_inner_height.value_or(0);
  if (inner_w != 0 && inner_h != 0) {
    job.page_width = inner_w;
    job.page_height = inner_h;
    // The page size stays in the runner's unscaled coordinates, while the geometry takes device
    // pixels: 1280 at scale 1.5 is recorded as 1920. At least 1 is kept, since a small product
    // could round to 0.
    g.playwright_inner_width_px = std::max<std::uint32_t>(1, round_to<std::uint32_t>(inner_w * scale));
    g.playwright_inner_height_px = std::max<std::uint32_t>(1, round_to<std::uint32_t>(inner_h * scale));
  } else {
    // Fixed browser-toolbar allowances, in CSS pixels: 40 off the page
    // height, 42 (scaled to device pixels) cropped off the top of the frames.
    job.page_width = bounds.width;
    job.page_height = bounds.height - 40.0;
    // With bounds of 1280 x 800 at scale 2, the page is 1280 x 760 and the crop is 84 pixels.
    g.window_crop_insets = WindowCropInsets{.top = round_to<std::uint32_t>(42.0 * scale)};
  }
  g.frame = 0;
  g.width = saturate_cast<std::uint32_t>(bounds.width);
  g.height = saturate_cast<std::uint32_t>(bounds.height);
  g.scale_factor = scale;
  g.fps = fps;
  g.wall_ms = 0;
  g.pointer_coarse = start.pointer_coarse;
  g.mobile_ua = start.mobile_ua;

  job.dir = std::move(dir);
  job.out_dir = std::move(out_dir);
  job.config = start.config;
  job.ui = std::move(ui);
  job.window = window;
  job.fps = fps;
  // The capture grabs the window as the X server holds it, in device pixels
  // rounded down to even sizes, and the encoder takes nothing else: the scale
  // factor describes the page inside, not the grabbed frames.
  job.enc_width = even_pixels(bounds.width);
  job.enc_height = even_pixels(bounds.height);
  return job;
}

std::vector<MetadataEvent> capture_start_records(const CaptureStartJob& job) {
  std::vector<MetadataEvent> records{job.geometry};
  if (job.config) records.emplace_back(events::Config{*job.config});
  return records;
}

std::optional<std::uint64_t> injected_capture_start_failures() {
  const char* value = std::getenv("TAPELOOM_TEST_CAPTURE_START_FAIL");
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  // The largest 64-bit value has 20 digits; longer text is refused, even when it is padded with
  // zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a digit of 5 still fits and 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Gives 1000 to 2999 ms after the first failure and 3000 to 7999 ms after later ones. With
// 123,456,789 ns the pauses are 1789 ms and 4789 ms.
std::chrono::milliseconds retry_pause(int failed_attempt, std::uint64_t wall_nanos) {
  if (failed_attempt == 1) return std::chrono::milliseconds(1000 + wall_nanos % 2000);
  return std::chrono::milliseconds(3000 + wall_nanos % 5000);
}

Result<StartedCapture> start_capture_with_retries(CaptureStartJob job, CaptureLayer& layer) {
  std::vector<std::string> failures;
  std::unique_ptr<SessionCapture> capture;
  for (int attempt = 1; attempt <= kCaptureStartAttempts; ++attempt) {
    std::string failure;
    auto injected = injected_capture_start_failures();
    // A value of 2 fails attempts 1 and 2 and lets the third reach the layer; 3 or more fails them
    // all.
    if (injected && static_cast<std::uint64_t>(attempt) <= *injected) {
      // Fixed text: the macOS capture layer's words for a start that hangs, so
      // the injected path also ends with the "another recording" hint.
      failure = fmt::format("macOS API error: startCapture timed out (injected test fault, attempt {})", attempt);
    } else {
      auto started = layer.start_recording(job.dir.dir, job.window, job.fps, job.enc_width, job.enc_height);
      if (started) {
        capture = std::move(*started);
        break;
      }
      failure = started.error().chain();
    }
    failures.push_back(failure);
    // Leaves before the pause, so the last failure is reported at once.
    if (is_final_failure(failure) || attempt == kCaptureStartAttempts) break;
    const auto pause = retry_pause(attempt, wall_clock_nanos());
    job.ui->log_warn_line(fmt::format("capture didn't start (attempt {}/{}) — retrying in {:.1f}s", attempt,
                                      kCaptureStartAttempts, static_cast<double>(pause.count()) / 1000.0));
    std::this_thread::sleep_for(pause);
  }
  if (!capture) return fail(joined_failures(failures));

  // Taken before the file work, so slow disk writes don't shift the start time.
  const auto started_at = std::chrono::steady_clock::now();
  auto writer = open_fresh_metadata(job.dir.dir.metadata_path());
  // Returning from here on destroys `capture`, which stops the recording that has just begun.
  if (!writer) return fail(std::move(writer.error()).context("failed to open " + job.dir.dir.metadata_path().string()));
  for (const MetadataEvent& record : capture_start_records(job)) {
    if (auto s = write_metadata_line(*writer, record); !s) {
      return fail(std::move(s.error()).context("failed to write " + job.dir.dir.metadata_path().string()));
    }
  }
  return StartedCapture{.dir = std::move(job.dir),
                        .writer = std::move(*writer),
                        .capture = std::move(capture),
                        .out_dir = std::move(job.out_dir),
                        .started_at = started_at,
                        .page_width = job.page_width,
                        .page_height = job.page_height,
                        .fps = job.fps};
}

Result<StartedCapture> start_capture_with_watchdog(CaptureStartJob job, std::shared_ptr<CaptureLayer> layer,
                                                   std::chrono::steady_clock::duration watchdog) {
  // Shared with the thread, so the promise outlives this call when the watchdog gives up first.
  auto promise = std::make_shared<std::promise<Result<StartedCapture>>>();
  auto outcome = promise->get_future();
  std::thread([promise, layer, job = std::move(job)]() mutable {
    // Two results are nested: the outer one tells of a panic, the inner one is the start's own.
    // Either way the promise is set, so the waiter gets the error without sitting out the
    // watchdog.
    auto started = catch_panic([&] { return start_capture_with_retries(std::move(job), *layer); });
    if (started) promise->set_value(std::move(*started));
    else promise->set_value(fail(Error::msg(std::move(started.error().what)).context("capture start task failed")));
  }).detach();
  // A future taken from a promise doesn't block when destroyed, so this returns while the thread
  // runs on. A late result is destroyed with the promise's shared state, and its capture with it.
  if (outcome.wait_for(watchdog) != std::future_status::ready) {
    return fail("capture startup watchdog fired after 60s — capture layer wedged");
  }
  return outcome.get();
}

}  // namespace tapeloom
