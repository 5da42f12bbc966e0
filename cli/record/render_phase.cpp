#include "cli/record/render_phase.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/panic.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {
namespace {

enum class RenderOutcome { rendered, failed, panicked };

}  // namespace

RenderShare render_share(std::uint64_t concurrency, std::size_t sessions, unsigned cores) {
  const std::uint64_t at_once = std::min<std::uint64_t>(std::max<std::uint64_t>(concurrency, 1), sessions);
  if (at_once <= 1) return {};
  // ffmpeg's encoder would take one and a half threads per core for itself;
  // each of the renders at once gets that many for its part of the cores.
  const std::uint64_t threads = (std::uint64_t{cores} * 3 + 2 * at_once - 1) / (2 * at_once);
  // An encoder's memory is mostly the frames it looks ahead (40 at the
  // default preset, about 0.5 GB at 1080p); several at once look a quarter
  // as far, as x264's fastest presets do.
  return {.encoder_threads = static_cast<std::uint32_t>(std::max<std::uint64_t>(threads, 1)),
          .encoder_lookahead = kSharedLookahead};
}

Status render_completed_sessions(const std::vector<CompletedSession>& completed, std::uint64_t concurrency,
                                 bool keep_intermediate, const UiHandle& ui, const RenderFn& render,
                                 bool print_status_line) {
  if (completed.empty()) {
    ui->log_debug_line("No sessions to render");
    if (print_status_line) ui->script_status_line();
    return {};
  }
  ui->log_debug_line(fmt::format("Rendering {} session(s) with up to {} parallel workers", completed.size(),
                                 concurrency));
  // No permit at all would leave every render waiting; one at a time is the
  // closest reading of a concurrency of 0.
  auto semaphore = std::make_shared<FifoSemaphore>(static_cast<std::size_t>(std::max<std::uint64_t>(1, concurrency)));
  const RenderShare share = render_share(concurrency, completed.size(), std::thread::hardware_concurrency());
  std::vector<RenderOutcome> outcomes(completed.size(), RenderOutcome::failed);
  std::vector<std::string> panics(completed.size());
  std::vector<std::thread> tasks;
  tasks.reserve(completed.size());
  for (std::size_t i = 0; i < completed.size(); ++i) {
    tasks.emplace_back([&, i] {
      auto r = catch_panic(
          [&] { return render_session_task(completed[i].dir.dir, completed[i].out_dir, semaphore, ui, render, share); });
      if (!r) {
        outcomes[i] = RenderOutcome::panicked;
        panics[i] = std::move(r.error().what);
      } else {
        outcomes[i] = *r ? RenderOutcome::rendered : RenderOutcome::failed;
      }
    });
  }
  for (auto& t : tasks) t.join();

  std::vector<std::string> kept;
  for (std::size_t i = 0; i < completed.size(); ++i) {
    if (outcomes[i] == RenderOutcome::panicked) ui->log_error_line("unknown", "Render task panicked: " + panics[i]);
    const OwnedSessionDir& dir = completed[i].dir;
    if (outcomes[i] != RenderOutcome::rendered) kept.push_back(dir.dir.path.string());
    if (keep_intermediate) {
      ui->log_debug_line("Intermediate: " + dir.dir.intermediate_path().string());
    } else if (outcomes[i] == RenderOutcome::rendered) {
      remove_session_files(dir);
    }
  }
  if (keep_intermediate) ui->log_debug_line(std::string(kKeptRecordingText));
  if (print_status_line) ui->script_status_line();
  if (kept.empty()) return {};
  std::string text = fmt::format("{} session(s) failed to render", kept.size());
  for (const auto& path : kept) text += "\n  recording kept at " + path;
  text += "\n  ";
  text += kKeptRecordingText;
  return fail(text);
}

}  // namespace tapeloom
