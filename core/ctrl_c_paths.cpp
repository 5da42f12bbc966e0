#include "core/ctrl_c_paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

namespace tapeloom {
namespace {

std::mutex& paths_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by paths_mutex().
std::vector<std::filesystem::path>& paths() {
  static std::vector<std::filesystem::path> listed;
  return listed;
}

int mirror_fd = -1;  // guarded by paths_mutex()

// Called with paths_mutex() held, so notes never interleave.
void write_note(char change, const std::filesystem::path& path) {
  if (mirror_fd < 0) return;
  std::string note = change + path.string();
  note += '\0';
  for (std::size_t at = 0; at < note.size();) {
    const ssize_t n = ::write(mirror_fd, note.data() + at, note.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(mirror_fd);
      mirror_fd = -1;
      return;
    }
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

void remove_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  paths().push_back(path);
  write_note('+', path);
}

void forget_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  std::erase(paths(), path);
  write_note('-', path);
}

std::vector<std::filesystem::path> paths_removed_on_ctrl_c() {
  std::lock_guard lock(paths_mutex());
  return paths();
}

void mirror_ctrl_c_paths_to(int fd) {
  std::lock_guard lock(paths_mutex());
  if (mirror_fd >= 0) ::close(mirror_fd);
  mirror_fd = fd;
  for (const auto& path : paths()) write_note('+', path);
}

void apply_ctrl_c_path_note(std::string_view note, std::vector<std::filesystem::path>& listed) {
  if (note.size() < 2) return;
  const std::filesystem::path path(note.substr(1));
  if (note[0] == '+') listed.push_back(path);
  else if (note[0] == '-') std::erase(listed, path);
}

}  // namespace tapeloom
