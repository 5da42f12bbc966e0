/*
 * Sets up a Unix-domain stream socket for processes of the same user and moves bytes over an
 * accepted connection. bind_ipc_listener turns a path into a listening descriptor,
 * accept_same_user takes a peer from it, and LineReader and write_all then work on a connection's
 * descriptor, which they borrow and do not close. Reads, sends and accepts are tried first; when
 * one would block, wait_ready polls its descriptor together with the wake descriptor. A wake is
 * therefore noticed once there is nothing left to do at once, not in the middle of ready data.
 */
#include "capture/ipc_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.hpp"

namespace tapeloom {
namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The zeroed address must keep a closing NUL after the copy. On Linux sun_path has 108 bytes, so
  // a path of 107 passes and one of 108 is refused. An embedded NUL would cut the path short in
  // the C calls made later.
  if (s.empty() || s.size() >= sizeof(addr.sun_path) || s.find('\0') != std::string::npos) {
    return fail(Error::msg(fmt::format("invalid socket path \"{}\": must be 1 to {} bytes without NUL", s,
                                       sizeof(addr.sun_path) - 1)));
  }
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

// True when something accepts connections at the socket file `addr` names.
bool socket_is_live(const sockaddr_un& addr) {
  // The probe is a real connection, closed on return: a live server sees a peer that connects and
  // leaves.
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno == EAGAIN;  // EAGAIN: alive, backlog full
}

// Clears the path for a new socket. Only a stale socket file of this user is
// removed: anything else there may belong to someone else.
Status clear_socket_path(const std::filesystem::path& path, const sockaddr_un& addr) {
  struct stat st{};
  // lstat judges the entry itself, so a symbolic link fails the S_ISSOCK test even when it points
  // to a socket.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error::sys(fmt::format("cannot inspect socket path {}", path.string()), errno));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(Error::msg(fmt::format("refusing to replace {}: it is not a socket owned by this user",
                                       path.string())));
  }
  if (socket_is_live(addr)) {
    return fail(Error::msg(fmt::format("refusing to replace {}: another process is listening on it",
                                       path.string())));
  }
  // ENOENT counts as success, because the path being free is all that is wanted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(Error::sys(fmt::format("cannot remove stale socket {}", path.string()), errno));
  }
  return {};
}

// Waits until `fd` is ready for `events` or `wake_fd` fires. False when woken
// or when poll itself fails.
bool wait_ready(int fd, short events, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake is tested first and wins when both are ready. Otherwise an error or hang-up on `fd`
    // also counts as ready, and the caller's next call on it reports what happened.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor held so far, which would leak if it were overwritten. Without the self
    // check above, this would close the one being assigned.
    reset();
    fd_ = o.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a later reset or the destructor does not close a number that may by then
  // belong to another file.
  fd_ = -1;
}

Result<WakeFd> WakeFd::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(Error::sys("eventfd", errno));
  WakeFd w;
  w.fd_ = UniqueFd(fd);
  return w;
}

void WakeFd::signal() const {
  std::uint64_t one = 1;
  // An eventfd takes exactly eight bytes and adds them to its counter. The non-blocking write
  // fails with EAGAIN when the counter is nearly full, and then it is readable already, so the
  // result can be ignored.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

Result<IpcListener> bind_ipc_listener(const std::filesystem::path& path) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  if (auto cleared = clear_socket_path(path, *addr); !cleared) return fail(cleared.error());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::sys("socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return fail(Error::sys(fmt::format("bind {}", path.string()), errno));
  }
  IpcListener listener{.fd = {}, .path = path};
  // The file is restricted before listen(): until then nobody can connect.
  int rc;
  do {
    rc = ::chmod(path.c_str(), 0600);
  } while (rc != 0 && errno == EINTR);
  struct stat st{};
  if (rc != 0 || ::lstat(path.c_str(), &st) != 0) {
    // errno is saved before unlink, which may overwrite it.
    int err = errno;
    ::unlink(path.c_str());
    return fail(Error::sys(fmt::format("cannot restrict socket {} to its owner", path.string()), err));
  }
  // Device and inode identify the file just bound, so remove_socket_file can leave alone a
  // different one found at the path later.
  listener.dev = st.st_dev;
  listener.ino = st.st_ino;
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail(Error::sys("listen", err));
  }
  // Handed over last: on the error returns above, the local `fd` closes the socket.
  listener.fd = std::move(fd);
  return listener;
}

void remove_socket_file(const IpcListener& listener) {
  struct stat st{};
  if (::lstat(listener.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == listener.dev &&
      st.st_ino == listener.ino) {
    ::unlink(listener.path.c_str());
  }
}

Result<std::optional<UniqueFd>> accept_same_user(int listen_fd, int wake_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_ready(listen_fd, POLLIN, wake_fd)) return std::optional<UniqueFd>{};
        continue;
      }
      return fail(Error::sys("accept", errno));
    }
    // Owned from here on, so each `continue` below closes the refused connection before the next
    // accept.
    UniqueFd conn(fd);
    ucred cred{};
    socklen_t len = sizeof cred;
    // The runner controls where the recording writes; only this user's
    // processes may be it.
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      log_warn(kIpcLogTarget, "IPC: refused a connection whose user cannot be told: {}", std::strerror(errno));
      continue;
    }
    if (cred.uid != ::geteuid()) {
      log_warn(kIpcLogTarget, "IPC: refused a connection from another user (uid {})", cred.uid);
      continue;
    }
    return std::optional<UniqueFd>(std::move(conn));
  }
}

// Adds one read of at most kBufferSize bytes to buf_. End of input also returns true, with eof_
// set, so that next() can still hand out an unfinished last line; false means a failed read or a
// wake.
bool LineReader::fill() {
  char chunk[kBufferSize];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLIN, wake_fd_)) continue;
    return false;
  }
}

LineReader::Outcome LineReader::next(std::string& line) {
  // Bytes before `scanned` hold no line feed, so after a fill the search covers just the new ones.
  std::size_t scanned = pos_;
  bool dropping = false;  // inside a line that passed the cap
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      // A line of exactly max_line_ bytes is accepted; the line feed is not counted.
      dropping = dropping || nl - pos_ > max_line_;
      if (!dropping) line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      // Consumed bytes are erased once they exceed half the buffer, which saves moving the rest
      // for every short line. With 100 bytes buffered, a line ending at 60 triggers it and one
      // ending at 40 does not.
      if (pos_ * 2 > buf_.size()) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      return dropping ? Outcome::too_long : Outcome::line;
    }
    // With a cap of 10, 11 unread bytes without a line feed are already too long. They are thrown
    // away on each round, so an endless line cannot grow the buffer.
    if (buf_.size() - pos_ > max_line_) dropping = true;
    if (dropping) {
      buf_.clear();
      pos_ = 0;
    }
    scanned = buf_.size();
    if (eof_) {
      // The buffer is empty by now, so the call after this one returns `end`.
      if (dropping) return Outcome::too_long;
      if (pos_ == buf_.size()) return Outcome::end;
      line.assign(buf_, pos_, std::string::npos);
      buf_.clear();
      pos_ = 0;
      return Outcome::line;
    }
    if (!fill()) return Outcome::end;
  }
}

// A send may take part of the data, so the view shrinks by what was taken until it is empty. After
// false, some bytes may already have been sent. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE.
bool write_all(int fd, int wake_fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, wake_fd)) continue;
    return false;
  }
  return true;
}

}  // namespace tapeloom
