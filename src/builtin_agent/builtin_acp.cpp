/*
 * Turns replies, notifications and failures into JSON-RPC frames, which all leave through one
 * locked write, so the reading thread and a prompt's turn can share the connection.
 */
#include "builtin_agent/builtin_acp.h"

#include "support/error.h"

namespace vantory {

AcpAgentConnection::AcpAgentConnection(LineWriter write_line)
    : m_write_line(std::move(write_line)) {}

void AcpAgentConnection::notify(std::string_view method, const Json& params) {
  write(Json::object({{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}}));
}

void AcpAgentConnection::respond(const Json& id, const Json& result) {
  write(Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}));
}

void AcpAgentConnection::respond_error(const Json& id, const Json& error) {
  write(Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", error}}));
}

void AcpAgentConnection::write(const Json& frame) {
  // Serialised before the lock is taken and joined with its line feed, so one call of the writer
  // puts out a whole frame.
  std::string line = to_compact_json(frame);
  line.push_back('\n');
  std::lock_guard lock(m_mutex);
  m_write_line(line);
}

void write_saved_session(const BuiltinSession& session) {
  write_saved_session(session.path, session.saved);
}

Json acp_error(std::string_view message) {
  return Json::object(
      {{"code", -32603}, {"message", "Internal error"}, {"data", std::string(message)}});
}

// Rethrows to get at the exception's type and message; the pointer must not be null.
Json to_acp_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return acp_error(failure.what());
  } catch (...) {
    return acp_error("Internal error");
  }
}

} // namespace vantory
