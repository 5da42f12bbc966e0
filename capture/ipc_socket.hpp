#pragma once
// The Unix-domain socket side of the IPC server: the listener, the one
// accepted connection, line reading and whole-buffer writing. Every wait also
// watches a wake descriptor, so the server's shutdown can end it.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

inline constexpr std::string_view kIpcLogTarget = "tapeloom_capture::ipc_server";

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// An eventfd that stays readable once signalled: every poll that watches it
// returns from then on.
class WakeFd {
 public:
  static Result<WakeFd> create();
  void signal() const;
  int get() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// A bound and listening socket, and the identity of the socket file it made,
// so that only that file is removed later.
struct IpcListener {
  UniqueFd fd;
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Binds a non-blocking, close-on-exec stream socket at `path` with file mode
// 0600. A socket file of this user that nobody listens on is replaced; any
// other file at the path is refused.
Result<IpcListener> bind_ipc_listener(const std::filesystem::path& path);

// Removes the listener's socket file if it is still the one it bound.
void remove_socket_file(const IpcListener& listener);

// Waits for a connection from a peer running as this user; connections of
// other users are closed and waiting goes on. nullopt when `wake` fired.
Result<std::optional<UniqueFd>> accept_same_user(int listen_fd, int wake_fd);

// Buffered line reader over a non-blocking socket.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  enum class Outcome {
    line,      // `line` holds the bytes before the line feed (or before end of input)
    too_long,  // a line passed the cap; its bytes up to the next line feed are dropped
    end,       // end of input, a read failure, or woken
  };

  LineReader(int fd, int wake_fd, std::size_t max_line) : fd_(fd), wake_fd_(wake_fd), max_line_(max_line) {}
  Outcome next(std::string& line);

 private:
  bool fill();  // false at end of input, on failure or when woken

  int fd_;
  int wake_fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;  // start of the unread bytes in buf_
  bool eof_ = false;
};

// Writes all of `data`, waiting while the socket is full. False on a failure,
// when the peer accepts no bytes, or when `wake` fired while waiting.
bool write_all(int fd, int wake_fd, std::string_view data);

}  // namespace tapeloom
