#include "cli/record/render_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/ctrl_c_paths.hpp"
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

// Which side of a copy failed, with the system's reason.
struct CopyFailure {
  enum class Side { reading, writing } side;
  int error;
};

std::optional<CopyFailure> read_failure(int error) { return CopyFailure{CopyFailure::Side::reading, error}; }
std::optional<CopyFailure> write_failure(int error) { return CopyFailure{CopyFailure::Side::writing, error}; }

// Writes all of `data`; the error is the first write's that failed (a write
// that takes nothing counts as a full disk).
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies `from` to a new file beside `to` and renames it over `to` once it is
// complete, so a copy that fails (a full disk) leaves an earlier `to` as it
// was and no partial file behind. The partial file's name does not grow with
// `to`'s, so a name that fits the file-name limit can always be copied. Done
// by hand rather than with std::filesystem::copy_file, which reports a short
// copy (a full disk) as an I/O error and hides the cause.
std::optional<CopyFailure> copy_beside_then_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  static std::atomic<std::uint64_t> copies{0};
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return read_failure(errno);
  struct CloseIn {
    int fd;
    ~CloseIn() { ::close(fd); }
  } close_in{in};
  const std::filesystem::path partial =
      to.parent_path() / fmt::format(".tapeloom-{}-{}.partial", ::getpid(), copies.fetch_add(1));
  int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return write_failure(errno);
  // Listed once it is surely ours, so that an interrupted or killed run
  // leaves no partial file in the user's folder either.
  remove_on_ctrl_c(partial);
  struct Forget {
    const std::filesystem::path& path;
    ~Forget() { forget_on_ctrl_c(path); }
  } forget{partial};
  auto copied = [&]() -> std::optional<CopyFailure> {
    std::vector<char> buffer(std::size_t{1} << 18);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return read_failure(errno);
      if (n == 0) break;
      if (int e = write_all(out, buffer.data(), static_cast<std::size_t>(n))) return write_failure(e);
    }
    // A network file system may report a failed write only at the close.
    const int closed = ::close(out);
    out = -1;
    if (closed != 0) return write_failure(errno);
    if (::rename(partial.c_str(), to.c_str()) != 0) return write_failure(errno);
    return std::nullopt;
  }();
  if (copied) {
    if (out >= 0) ::close(out);
    ::unlink(partial.c_str());
  }
  return copied;
}

// The error line of a failed copy into `out_dir`: a write names the output
// directory, where the room or the permission is missing.
std::string copy_failure_text(std::string_view what, const std::filesystem::path& from,
                              const std::filesystem::path& out_dir, const CopyFailure& failure) {
  const std::string reason = std::system_category().message(failure.error);
  if (failure.side == CopyFailure::Side::reading) {
    return fmt::format("Failed to copy {} {}: cannot read it: {}", what, from.string(), reason);
  }
  return fmt::format("Failed to copy {} {} into the output directory {}: {}", what, from.string(), out_dir.string(),
                     reason);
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
  if (auto copy_failed = copy_beside_then_rename(rendered->output_path, destination)) {
    return failed(*ui, name, copy_failure_text("output", rendered->output_path, out_dir, *copy_failed));
  }
  if (std::filesystem::exists(session.subtitles_path(), ec)) {
    const std::filesystem::path srt = out_dir / (name + std::string(kSubtitlesExtension));
    if (auto copy_failed = copy_beside_then_rename(session.subtitles_path(), srt)) {
      log_warn(kTarget, "{}", copy_failure_text("subtitles", session.subtitles_path(), out_dir, *copy_failed));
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
