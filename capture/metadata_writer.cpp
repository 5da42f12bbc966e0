/*
 * Collects metadata lines in memory and appends them to a file in larger writes.
 * write_metadata_line serialises and checks an event, then append buffers the line, flushing first
 * when it does not fit. Descriptor and buffer live in a shared State behind a mutex, and a
 * process-wide list holds weak references to these states, so flush_open_metadata_writers can
 * reach them from another thread. The owner closes the state on destruction or when assigned over.
 */
#include "capture/metadata_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/metadata_reader.hpp"


namespace tapeloom {

namespace {

Error io_error(int errnum) { return Error::msg(std::strerror(errnum)); }

// Writes all of `bytes`; on failure reports how many were written.
Status write_all(int fd, std::string_view bytes, std::size_t& written) {
  // Kept current on every path, so that after an error the caller knows which bytes are in the
  // file.
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    // A write that takes nothing is made an error, since retrying it could loop forever.
    if (n == 0) return fail(io_error(EIO));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

struct MetadataWriter::State {
  std::mutex mutex;
  int fd = -1;         // guarded by mutex; -1 once closed
  std::string buffer;  // guarded by mutex

  // Requires the lock.
  Status flush_locked() {
    if (buffer.empty()) return {};
    if (fd < 0) return fail(io_error(EBADF));
    std::size_t written = 0;
    auto st = write_all(fd, buffer, written);
    // Drops just what reached the file, also after a failure. If 3000 of 8000 bytes were written,
    // the other 5000 stay and the next flush goes on from there without repeating any.
    buffer.erase(0, written);
    return st;
  }
  void close() {
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    (void)flush_locked();
    ::close(fd);
    // flush_open_metadata_writers may still hold this state. The -1 and the emptied buffer make
    // its later flush do nothing, rather than write to a descriptor number that has been reused.
    fd = -1;
    buffer.clear();
  }
};

namespace {

// Every writer still open, for `flush_open_metadata_writers`. Process-wide
// like the child registry, and for the same reason: the Ctrl-C thread must
// reach them without knowing who owns them.
std::mutex open_writers_mutex;
std::vector<std::weak_ptr<MetadataWriter::State>> open_writers;  // guarded by open_writers_mutex

void register_open_writer(const std::shared_ptr<MetadataWriter::State>& state) {
  std::lock_guard lock(open_writers_mutex);
  // Entries of destroyed writers are dropped here, at each registration, which keeps the list from
  // growing with every writer ever opened.
  std::erase_if(open_writers, [](const auto& w) { return w.expired(); });
  open_writers.push_back(state);
}

}  // namespace

Result<MetadataWriter> MetadataWriter::open(const std::filesystem::path& path) {
  // O_APPEND puts each write at the current end of the file, so existing records are kept. The
  // umask narrows the 0666 mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error(errno));
  return MetadataWriter(fd);
}

MetadataWriter::MetadataWriter(int fd) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->buffer.reserve(kBufferCapacity);
  register_open_writer(state_);
}

MetadataWriter::MetadataWriter(MetadataWriter&& other) noexcept = default;

MetadataWriter& MetadataWriter::operator=(MetadataWriter&& other) noexcept {
  if (this != &other) {
    // State has no destructor that closes the descriptor, so the old one must be flushed and
    // closed before its pointer is replaced.
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}

MetadataWriter::~MetadataWriter() {
  if (state_) state_->close();
}

std::size_t MetadataWriter::buffered() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->buffer.size();
}

Status MetadataWriter::append(std::string_view bytes) {
  if (!state_) return fail(io_error(EBADF));
  std::lock_guard lock(state_->mutex);
  std::string& buffer = state_->buffer;
  // The buffer never exceeds kBufferCapacity, so the subtraction cannot wrap. With 8000 bytes
  // buffered, 192 more fit exactly, while 193 cause a flush first.
  if (bytes.size() <= kBufferCapacity - buffer.size()) {
    buffer.append(bytes);
    return {};
  }
  // On failure the new bytes are not taken, and the unwritten old ones stay buffered.
  if (auto st = state_->flush_locked(); !st) return st;
  if (bytes.size() < kBufferCapacity) {
    buffer.append(bytes);
    return {};
  }
  std::size_t written = 0;
  // The flush above has emptied the buffer, so writing directly keeps the bytes in order.
  return write_all(state_->fd, bytes, written);
}

Status MetadataWriter::flush() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->flush_locked();
}

Result<std::string> metadata_line(const MetadataEvent& event) {
  std::string line;
  line.reserve(128);
  if (auto st = serialize_metadata_event(event, line); !st) return fail(std::move(st.error()));
  // What the render cannot read back is not written: a value out of the
  // reader's range (written as null) would cost the render the whole line.
  if (auto back = read_metadata_event(line); !back) {
    return fail(std::move(back.error()).context("record does not read back"));
  }
  line.push_back('\n');
  return line;
}

Status write_metadata_line(MetadataWriter& writer, const MetadataEvent& event) {
  auto line = metadata_line(event);
  if (!line) return fail(std::move(line.error()));
  return writer.append(*line);
}

Status flush_metadata(MetadataWriter& writer) { return writer.flush(); }

void flush_open_metadata_writers() {
  // Strong references are gathered under the list lock, which is released before any state is
  // locked. The two locks are never held together here, and a slow write does not hold up the
  // opening of another writer.
  std::vector<std::shared_ptr<MetadataWriter::State>> open;
  {
    std::lock_guard lock(open_writers_mutex);
    for (const auto& w : open_writers) {
      if (auto state = w.lock()) open.push_back(std::move(state));
    }
  }
  for (const auto& state : open) {
    std::lock_guard lock(state->mutex);
    (void)state->flush_locked();
  }
}

}  // namespace tapeloom
