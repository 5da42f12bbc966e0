#include "cli/record/render_task.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";

std::shared_ptr<ProgressBar> spinner_line(Ui& ui, const std::string& name) {
  BarStyle style;
  style.ticks = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  style.finished_tick = "";
  style.tick_sgr = ui.use_color() ? "36" : "";
  style.tick_interval = std::chrono::milliseconds(80);
  // Inserted above the header, which stays the last line.
  auto line = ui.multi().insert_before(ui.header(), style);
  line->set_message(name);
  return line;
}

// Copies `from` to a new file beside `to` and renames it over `to` once it is
// complete, so a copy that fails (a full disk) leaves an earlier `to` as it
// was and no partial file behind.
std::error_code copy_beside_then_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  static std::atomic<std::uint64_t> copies{0};
  std::filesystem::path partial = to;
  partial.replace_filename(fmt::format(".{}.partial-{}-{}", to.filename().string(), ::getpid(), copies.fetch_add(1)));
  std::error_code ec;
  std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(partial, to, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
  }
  return ec;
}

Result<std::string> failed(Ui& ui, const std::string& name, std::string message) {
  ui.log_error_line(name, message);
  return fail(std::move(message));
}

}  // namespace

std::string render_result_line(const std::string& name, const RenderOutput& v, bool use_color) {
  const std::string size = format_bytes(v.size);
  if (use_color) {
    return fmt::format("\x1b[38;5;45;1m✓\x1b[0m \x1b[1m{}.mp4\x1b[0m \x1b[2m· {}×{} · {}fps · {}\x1b[0m", name, v.width,
                       v.height, v.fps, size);
  }
  return fmt::format("✓ {}.mp4 · {}x{} · {}fps · {}", name, v.width, v.height, v.fps, size);
}

std::string render_path_text(const std::filesystem::path& destination, const std::filesystem::path& cwd) {
  std::filesystem::path shown = destination;
  if (!cwd.empty()) {
    auto rel = destination.lexically_relative(cwd);
    if (!rel.empty() && *rel.begin() != "..") shown = rel;
  }
  std::string text = normalize_path(shown).string();
  if (text.starts_with('/')) return text;
  if (text == "." || text.starts_with("./")) return text;
  return "./" + text;
}

Result<std::string> render_session_task(SessionDir session, std::filesystem::path out_dir,
                                        std::shared_ptr<FifoSemaphore> semaphore, UiHandle ui,
                                        const RenderFn& render, const RenderShare& share) {
  FifoSemaphore::Permit permit(*semaphore);
  const std::string& name = session.name;
  auto line = spinner_line(*ui, name);
  auto rendered = render(session, line, share);
  line->finish_and_clear();
  if (!rendered) return failed(*ui, name, rendered.error().chain());

  std::error_code ec;
  if (!std::filesystem::exists(rendered->output_path, ec)) return name;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return failed(*ui, name, fmt::format("Failed to create output dir {}: {}", out_dir.string(), ec.message()));
  const std::filesystem::path destination = out_dir / (name + std::string(kVideoExtension));
  if (ec = copy_beside_then_rename(rendered->output_path, destination); ec) {
    return failed(*ui, name, fmt::format("Failed to copy output {} to {}: {}", rendered->output_path.string(),
                                         destination.string(), ec.message()));
  }
  if (std::filesystem::exists(session.subtitles_path(), ec)) {
    const std::filesystem::path srt = out_dir / (name + std::string(kSubtitlesExtension));
    if (ec = copy_beside_then_rename(session.subtitles_path(), srt); ec) {
      log_warn(kTarget, "Failed to copy subtitles to {}: {}", srt.string(), ec.message());
    }
  }

  ui->video_count.fetch_add(1);
  ui->total_bytes.fetch_add(rendered->size);
  std::error_code cwd_ec;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_ec);
  const std::string path_text = render_path_text(destination, cwd_ec ? std::filesystem::path() : cwd);
  const std::string path_line = ui->use_color() ? "  \x1b[2m" + path_text + "\x1b[0m" : "  " + path_text;
  print_lines(render_result_line(name, *rendered, ui->use_color()) + "\n" + path_line + "\n");
  return name;
}

}  // namespace tapeloom
