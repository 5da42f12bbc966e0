#pragma once
// Reading metadata.jsonl back into events.
//
// A line holds one record: an object whose "type" may stand anywhere among
// its members, or an array whose first element is the tag. A line that does
// not read is not an error of the whole file: `read_metadata_file` keeps its
// line number and reason so the caller can report it and go on.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

// Reads one record from one line (without its line feed). Pure. The error
// text is the first problem found: JSON syntax, trailing characters, a
// missing, repeated or unknown "type", or a member of the kind.
Result<MetadataEvent> read_metadata_event(std::string_view line);

// The kind index of a tag value: a string naming one of the kinds exactly.
Result<std::size_t> deserialize_metadata_event_tag(const JsonValue& tag);

struct SkippedMetadataLine {
  std::size_t line_number = 0;  // counted from 1, blank lines included
  std::string error;
  bool operator==(const SkippedMetadataLine&) const = default;
};

struct MetadataFile {
  std::vector<MetadataEvent> events;  // in file order
  std::vector<SkippedMetadataLine> skipped;
};

// The longest line read as a record; a longer one is skipped unread, so a
// corrupted file cannot make the reader hold it whole.
inline constexpr std::size_t kMaxMetadataLineBytes = std::size_t{64} << 20;

// Reads every line of `path`: lines that are blank (ASCII white space only)
// are passed over; a line that is not UTF-8, is longer than `max_line`, or
// does not read as a record lands in `skipped`. Fails when the file cannot be
// opened or read, or is not a regular file (a FIFO or a device would hang the
// reader or never end).
Result<MetadataFile> read_metadata_file(const std::filesystem::path& path,
                                        std::size_t max_line = kMaxMetadataLineBytes);

}  // namespace tapeloom
