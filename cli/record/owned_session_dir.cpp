#include "cli/record/owned_session_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// Another run's clean-up may remove the directory between our open and our
// lock, leaving the lock on a directory no longer at `path`; a few tries
// outlast that.
constexpr int kLockAttempts = 3;

struct Locked {
  std::shared_ptr<const SessionDirLock> lock;  // null: the file system cannot lock it
  bool created_dir = false;
};

// Creates `path` when missing, then locks it. The directory is locked before
// anything is made inside it, so a refusal leaves another run's folder as it
// was.
Result<Locked> create_and_lock(const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    Locked locked;
    locked.created_dir = !path_exists(path);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(Error::sys("failed to create session dir: " + path.string(), ec.value()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(Error::sys("failed to open session dir: " + path.string(), errno));
    auto lock = std::make_shared<const SessionDirLock>(fd);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return fail(session_dir_in_use_text(path));
      // A network file system may refuse to lock a directory; the session
      // still records, as it did before there were locks.
      log_warn(kTarget, "cannot lock session dir {}: {}; another run using it would not be refused", path.string(),
               std::system_category().message(errno));
      return locked;
    }
    struct stat held{}, now{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      locked.lock = std::move(lock);
      return locked;
    }
    if (attempt == kLockAttempts) {
      return fail("session dir " + path.string() + " was removed and made again while it was being locked");
    }
  }
}

// The longest file name the file system holding `dir` takes, asked of the
// nearest directory on the way up that exists (the output directory is made
// only when the first video is copied).
long name_max_of(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(dir, ec);
  if (ec) at = dir;
  for (;;) {
    errno = 0;
    const long n = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (n > 0) return n;
    if (n < 0 && errno == 0) return std::numeric_limits<long>::max();  // no limit
    if (!at.has_relative_path() || at.parent_path() == at) return NAME_MAX;
    at = at.parent_path();
  }
}

}  // namespace

Status check_session_file_names(std::string_view name, const std::filesystem::path& run_dir,
                                const std::filesystem::path& out_dir) {
  const std::string video = std::string(name) + std::string(kVideoExtension);
  std::error_code ec;
  for (const std::filesystem::path& dir : {run_dir / std::string(name) / kOutputDirName, out_dir}) {
    const long name_max = name_max_of(dir);
    if (video.size() > static_cast<unsigned long>(name_max)) {
      return fail(fmt::format(
          "session name is too long ({} bytes): the file name of its video, {} bytes with \"{}\", is over the "
          "{}-byte limit for file names in {}",
          name.size(), video.size(), kVideoExtension, name_max, dir.string()));
    }
    std::filesystem::path absolute = std::filesystem::absolute(dir / video, ec);
    if (ec) absolute = dir / video;
    if (absolute.native().size() >= PATH_MAX) {
      return fail(fmt::format(
          "session name is too long ({} bytes): the path of its video in {} would be {} bytes, over the {}-byte "
          "limit for paths",
          name.size(), dir.string(), absolute.native().size(), PATH_MAX - 1));
    }
  }
  return {};
}

SessionDirLock::~SessionDirLock() { ::close(fd_); }

std::string session_dir_in_use_text(const std::filesystem::path& dir) {
  return "session folder " + dir.string() +
         " is in use by another run (same --sessions-dir and session name); give this session another name or "
         "the run another --sessions-dir";
}

Result<OwnedSessionDir> create_owned_session_dir(const std::filesystem::path& run_dir, std::string_view name) {
  if (!is_valid_session_name(name)) return fail(std::string(kInvalidSessionNameText));
  const std::filesystem::path path = run_dir / std::string(name);
  auto locked = create_and_lock(path);
  if (!locked) return fail(std::move(locked.error()));
  OwnedSessionDir owned;
  owned.created_dir = locked->created_dir;
  owned.created_chrome = !path_exists(path / kChromeDirName);
  owned.created_output = !path_exists(path / kOutputDirName);
  owned.lock = std::move(locked->lock);
  auto dir = SessionDir::create(run_dir, name);
  if (!dir) return fail(std::move(dir.error()));
  owned.dir = std::move(*dir);
  return owned;
}

void remove_session_files(const OwnedSessionDir& session) {
  std::error_code ec;
  const SessionDir& d = session.dir;
  if (session.created_dir) {
    std::filesystem::remove_all(d.path, ec);
    return;
  }
  for (const auto& file : {d.metadata_path(), d.intermediate_path(), d.video_only_path(), d.output_video_path(),
                           d.subtitles_path()}) {
    std::filesystem::remove(file, ec);
  }
  if (session.created_chrome) std::filesystem::remove_all(d.chrome_dir(), ec);
  if (session.created_output) std::filesystem::remove_all(d.output_dir(), ec);
}

}  // namespace tapeloom
