#include "core/metadata_reader.hpp"

#include <cerrno>
#include <fstream>

#include "core/json_read_error.hpp"

namespace tapeloom {

Result<MetadataEvent> read_metadata_event(std::string_view line) {
  Result<JsonValue> parsed = parse_json(line);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_json<MetadataEvent>(*parsed, ReadMode::tree);
}

Result<std::size_t> deserialize_metadata_event_tag(const JsonValue& tag) {
  std::size_t index = 0;
  if (Status s = read_tag(tag, TaggedTraits<MetadataEvent>::tags, ReadMode::tree, index); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return index;
}

namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<MetadataFile> read_metadata_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::sys("failed to open " + path.string(), errno));
  MetadataFile file;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (is_blank(line)) continue;
    Result<MetadataEvent> event = read_metadata_event(line);
    if (event) {
      file.events.push_back(std::move(*event));
    } else {
      file.skipped.push_back({number, event.error().chain()});
    }
  }
  if (in.bad()) return fail(Error::sys("failed to read " + path.string(), errno));
  return file;
}

}  // namespace tapeloom
