/*
 * Chooses the directories a run writes to and tidies its own one afterwards. default_run_dir
 * builds a folder name from the local time and the process id and puts it below user_cache_dir,
 * which goes through the environment and then the password entry to find a base.
 * check_run_dir_writable tries a directory out by making a folder in it. The guard's destructor
 * decides from its two flags whether to leave the run directory, name it or remove it.
 */
#include "cli/record/run_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "cli/parallel.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {
namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::uint64_t default_concurrency(std::optional<std::uint64_t> option) {
  return option ? *option : available_processors();
}

std::filesystem::path resolve_out_dir(std::string_view text, const std::filesystem::path& cwd) {
  // The emptiness test comes first because front() on an empty view is undefined.
  std::filesystem::path joined = !text.empty() && text.front() == '/' ? std::filesystem::path(text) : cwd / text;
  return normalize_path(joined);
}

std::filesystem::path user_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  if (auto home = home_dir()) return *home / ".cache";
  if (const char* tmp = std::getenv("TMPDIR")) return tmp;
  return "/tmp";
}

std::filesystem::path default_run_dir(std::chrono::system_clock::time_point now, pid_t pid) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long long millis = ms % 1000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 ms
  // gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm local{};
  ::localtime_r(&secs, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  return user_cache_dir() / "tapeloom" / fmt::format("{}.{:03}-{}", stamp, millis, pid);
}

Status check_run_dir_writable(const std::filesystem::path& dir) {
  // mkdtemp makes a folder of a name nothing there has, so no session's
  // folder (of this run or another sharing the directory) is ever touched.
  std::string probe = (dir / ".tapeloom-write-check-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the rmdir below removes the folder
  // really made.
  if (::mkdtemp(probe.data()) == nullptr)
    return fail(Error::sys("cannot create session folders in intermediate dir: " + dir.string(), errno));
  ::rmdir(probe.c_str());
  return {};
}

RunDirGuard::~RunDirGuard() {
  if (!auto_created_) return;
  std::error_code ec;
  if (keep_) {
    if (std::filesystem::status(path_, ec).type() != std::filesystem::file_type::not_found && !ec) {
      ui_->log_warn_line("Intermediate files kept at: " + path_.string());
      ui_->log_warn_line(std::string(kKeptRecordingText));
    }
    return;
  }
  // Removes the directory only when it is empty.
  std::filesystem::remove(path_, ec);
}

}  // namespace tapeloom
