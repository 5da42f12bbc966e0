// A project configuration as JSON text: read, validated, and written back as
// a value tree that must read again to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/project_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = tapeloom::read_json_text<tapeloom::ProjectConfig>(text);
  if (!config) return 0;
  (void)config->validate();
  auto again = tapeloom::read_json<tapeloom::ProjectConfig>(tapeloom::to_json_tree(*config));
  if (!again) std::abort();  // written by us, refused by us
  return 0;
}
