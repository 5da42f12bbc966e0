// One line of metadata.jsonl. A line that reads as a record is written back
// through the metadata writer's own line check, and what it writes must read
// back to the same record: every record written can be read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/metadata_writer.hpp"
#include "core/metadata_reader.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!tapeloom::is_valid_utf8(line)) return 0;
  auto event = tapeloom::read_metadata_event(tapeloom::trim_ascii_space(line));
  if (!event) return 0;
  auto written = tapeloom::metadata_line(*event);
  if (!written) return 0;  // refused by the writer: nothing would be written
  auto back = tapeloom::read_metadata_event(*written);
  if (!back) std::abort();
  if (!(*back == *event)) std::abort();
  return 0;
}
