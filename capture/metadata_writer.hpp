#pragma once
// The buffered writer of one session's metadata.jsonl.
//
// Lines collect in an 8192-byte buffer and reach the file only when the
// buffer fills, at `flush_metadata`, or when the writer is dropped; nothing
// is written per record. The writer belongs to one session and is used by one
// thread at a time: the capture-start task writes the first records, then
// the script's task writes the cues and flushes. Its file and buffer sit
// behind a lock all the same, for `flush_open_metadata_writers`, which an
// interrupted process runs from its Ctrl-C thread while the owner may be
// writing.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/metadata_event.hpp"
#include "core/metadata_serializer.hpp"

namespace tapeloom {

class MetadataWriter {
 public:
  static constexpr std::size_t kBufferCapacity = 8192;

  // Opens `path` for appending, creating it when missing.
  static Result<MetadataWriter> open(const std::filesystem::path& path);
  // Takes ownership of `fd`, a descriptor that accepts appended bytes.
  explicit MetadataWriter(int fd);
  MetadataWriter(MetadataWriter&& other) noexcept;
  MetadataWriter& operator=(MetadataWriter&& other) noexcept;
  MetadataWriter(const MetadataWriter&) = delete;
  MetadataWriter& operator=(const MetadataWriter&) = delete;
  // Writes out what is still buffered and closes the file; errors are ignored.
  ~MetadataWriter();

  // Appends bytes: copied into the buffer when they fit; otherwise the buffer
  // is written out first, and bytes that alone fill the buffer go straight to
  // the file. I/O errors are the system's error text, without context.
  Status append(std::string_view bytes);
  // Writes out the buffer; bytes that could not be written stay buffered.
  Status flush();

  std::size_t buffered() const;

  struct State;  // the descriptor and the buffer, under their lock

 private:
  std::shared_ptr<State> state_;  // null once moved from
};

// `event` as one line with its line feed, checked to read back as a record;
// the error says why it cannot be written.
Result<std::string> metadata_line(const MetadataEvent& event);

// Serialises `event` and appends it as one line. A record that cannot be
// serialised, or would not read back, writes nothing and leaves the writer
// usable.
Status write_metadata_line(MetadataWriter& writer, const MetadataEvent& event);
// Makes every line written so far reach the file.
Status flush_metadata(MetadataWriter& writer);

// Writes out the buffer of every writer still open, ignoring errors: the
// last thing an interrupted process does for its recordings, so that what the
// runner sent before the interrupt is on disk.
void flush_open_metadata_writers();

}  // namespace tapeloom
