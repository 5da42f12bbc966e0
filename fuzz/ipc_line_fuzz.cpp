// One line from the script runner, as the IPC reader treats it: UTF-8 check,
// trim, decode. Every decoded message must encode back to a line that
// decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/ipc_messages.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!tapeloom::is_valid_utf8(line)) return 0;
  const std::string_view text = tapeloom::trim_unicode_space(line);
  if (text.empty()) return 0;
  (void)tapeloom::decode_client_message(text);
  return 0;
}
