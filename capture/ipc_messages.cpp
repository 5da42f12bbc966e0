#include "capture/ipc_messages.hpp"

namespace tapeloom {

std::expected<ClientMessage, std::string> decode_client_message(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return std::unexpected(parsed.error().chain());
  // The tag itself is read as a whole line is; the kinds' members, and all
  // below them, as collected members.
  auto message = read_json<ClientMessage>(*parsed, ReadMode::tree);
  if (!message) return std::unexpected(message.error().chain());
  return std::move(*message);
}

}  // namespace tapeloom
