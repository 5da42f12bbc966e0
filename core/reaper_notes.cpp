/*
 * Carries notes over a pipe: senders share one descriptor under a mutex, and the reader rebuilds
 * whole notes from whatever pieces read() returns.
 */
#include "core/reaper_notes.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tapeloom {
namespace {

std::mutex& notes_mutex() {
  static std::mutex m;
  return m;
}

int notes_fd = -1;  // guarded by notes_mutex()

}  // namespace

void send_reaper_notes_to(int fd) {
  std::lock_guard lock(notes_mutex());
  if (notes_fd >= 0) ::close(notes_fd);
  notes_fd = fd;
}

bool reaper_listens() {
  std::lock_guard lock(notes_mutex());
  return notes_fd >= 0;
}

// `text` must hold no NUL byte, or the reader would split it into two notes.
void send_reaper_note(ReaperNote kind, std::string_view text) {
  std::lock_guard lock(notes_mutex());
  if (notes_fd < 0) return;
  std::string note(1, static_cast<char>(kind));
  note += text;
  note += '\0';
  // write() may take only part of a note; the lock is held until the rest is out.
  for (std::size_t at = 0; at < note.size();) {
    const ssize_t n = ::write(notes_fd, note.data() + at, note.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(notes_fd);
      notes_fd = -1;
      return;
    }
    at += static_cast<std::size_t>(n);
  }
}

void read_reaper_notes(int fd, const std::function<void(ReaperNote, std::string_view)>& apply) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\0', at)) != std::string::npos; at = end + 1) {
      // Two NULs in a row leave no kind byte to read.
      if (end == at) continue;
      // The text points into `pending`, so `apply` must copy what it keeps.
      apply(static_cast<ReaperNote>(pending[at]), std::string_view(pending).substr(at + 1, end - at - 1));
    }
    // Keeps the unfinished tail for the next read: after "+a\0+b", "+b" stays.
    pending.erase(0, at);
  }
}

}  // namespace tapeloom
