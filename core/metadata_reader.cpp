/*
 * Reads a metadata file into events plus a list of skipped lines. Blocks from read() go to a
 * LineCollector, which joins them into lines and passes each non-blank one to read_metadata_event.
 * A bad line is recorded with its number and reading goes on, whereas a failure to open, inspect
 * or read the file ends the call with an error. finish() must follow the last block, or an
 * unterminated last line is lost.
 */
#include "core/metadata_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/json_read_error.hpp"
#include "core/text.hpp"

namespace tapeloom {

Result<MetadataEvent> read_metadata_event(std::string_view line) {
  Result<JsonValue> parsed = parse_json(line);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_json<MetadataEvent>(*parsed, ReadMode::tree);
}

// Resolves a tag alone, against the same tag table as the full event type, without reading a
// record body.
Result<std::size_t> deserialize_metadata_event_tag(const JsonValue& tag) {
  std::size_t index = 0;
  if (Status s = read_tag(tag, TaggedTraits<MetadataEvent>::tags, ReadMode::tree, index); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return index;
}

namespace {

// Closes the descriptor on every way out of the scope. Copying is deleted because two owners would
// close the same number twice, and it may by then belong to another file.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Gathers one line at a time and turns each into a record or a skipped line.
class LineCollector {
 public:
  LineCollector(MetadataFile& file, std::size_t max_line) : file_(file), max_line_(max_line) {}

  // A block may hold several lines or part of one. With "ab\ncd" then "e\n", the first call ends
  // line "ab" and keeps "cd"; the second completes "cde".
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      append(bytes.substr(0, nl));
      if (nl == std::string_view::npos) return;
      end_line();
      bytes.remove_prefix(nl + 1);
    }
  }
  // The last line, when the file does not end with a line feed.
  void finish() {
    // An overlong line has an empty line_, so the flag is tested too; otherwise such a last line
    // would go unreported.
    if (!line_.empty() || overlong_) end_line();
  }

 private:
  void append(std::string_view part) {
    if (overlong_) return;
    // line_ never exceeds max_line_, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
    // held, 2 more fit and 3 do not.
    if (part.size() > max_line_ - line_.size()) {
      overlong_ = true;
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(line_);
      return;
    }
    line_.append(part);
  }

  void end_line() {
    // Counted before any test, so blank and skipped lines keep the numbers in step with the file.
    ++number_;
    if (overlong_) {
      file_.skipped.push_back({number_, "line longer than " + std::to_string(max_line_) + " bytes"});
    } else if (!is_valid_utf8(line_)) {
      file_.skipped.push_back({number_, "stream did not contain valid UTF-8"});
    } else if (std::string_view text = trim_ascii_space(line_); !text.empty()) {
      Result<MetadataEvent> event = read_metadata_event(text);
      if (event) {
        file_.events.push_back(std::move(*event));
      } else {
        file_.skipped.push_back({number_, event.error().chain()});
      }
    }
    line_.clear();
    overlong_ = false;
  }

  MetadataFile& file_;
  const std::size_t max_line_;
  std::string line_;
  bool overlong_ = false;  // the current line passed the cap; its bytes are dropped
  std::size_t number_ = 0;
};

}  // namespace

Result<MetadataFile> read_metadata_file(const std::filesystem::path& path, std::size_t max_line) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Error::sys("failed to open " + path.string(), errno));
  FdCloser closer(fd);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer concerns the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return fail(Error::sys("failed to read " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(Error::msg(path.string() + " is not a regular file"));

  MetadataFile file;
  LineCollector lines(file, max_line);
  std::string buffer(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::sys("failed to read " + path.string(), errno));
    if (n == 0) break;
    lines.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  lines.finish();
  return file;
}

}  // namespace tapeloom
