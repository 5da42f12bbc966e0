#include "capture/metadata_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>


namespace tapeloom {

namespace {

Error io_error(int errnum) { return Error::msg(std::strerror(errnum)); }

// Writes all of `bytes`; on failure reports how many were written.
Status write_all(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    if (n == 0) return fail(io_error(EIO));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<MetadataWriter> MetadataWriter::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error(errno));
  return MetadataWriter(fd);
}

MetadataWriter::MetadataWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferCapacity); }

MetadataWriter::MetadataWriter(MetadataWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {
  other.buffer_.clear();
}

MetadataWriter& MetadataWriter::operator=(MetadataWriter&& other) noexcept {
  if (this != &other) {
    close_quietly();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

MetadataWriter::~MetadataWriter() { close_quietly(); }

void MetadataWriter::close_quietly() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

Status MetadataWriter::append(std::string_view bytes) {
  if (bytes.size() <= kBufferCapacity - buffer_.size()) {
    buffer_.append(bytes);
    return {};
  }
  if (auto st = flush(); !st) return st;
  if (bytes.size() < kBufferCapacity) {
    buffer_.append(bytes);
    return {};
  }
  std::size_t written = 0;
  return write_all(fd_, bytes, written);
}

Status MetadataWriter::flush() {
  if (buffer_.empty()) return {};
  if (fd_ < 0) return fail(io_error(EBADF));
  std::size_t written = 0;
  auto st = write_all(fd_, buffer_, written);
  buffer_.erase(0, written);
  return st;
}

Status write_metadata_line(MetadataWriter& writer, const MetadataEvent& event) {
  std::string line;
  line.reserve(128);
  if (auto st = serialize_metadata_event(event, line); !st) return st;
  if (auto st = writer.append(line); !st) return st;
  return writer.append("\n");
}

Status flush_metadata(MetadataWriter& writer) { return writer.flush(); }

}  // namespace tapeloom
