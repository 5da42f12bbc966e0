/*
 * Joins the message codec functions to the generic socket server.
 */
#include "capture/ipc_server.hpp"

namespace tapeloom {

Result<std::unique_ptr<IpcServer>> ipc_bind(const std::filesystem::path& path) {
  // The lambda wraps the encoder's plain string in the `expected` type the codec declares, so this
  // encoder never reports an error value.
  return IpcServer::bind(path, IpcCodec<ClientMessage, ServerMessage>{
                                   .decode = decode_client_message,
                                   .encode = [](const ServerMessage& reply) -> std::expected<std::string, std::string> {
                                     return encode_server_message(reply);
                                   },
                               });
}

}  // namespace tapeloom
