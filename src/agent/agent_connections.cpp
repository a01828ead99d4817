/*
 * Hands idle agent connections from one user to the next through two function-local tables, one of
 * slots and one of connections. A user locks the key's slot, calls `ensure_acp_connection`, which
 * takes the cached connection or starts an agent, and later gives it back with
 * `keep_agent_connection`. Because a connection is moved out of the table while in use, the sweep
 * in `close_project_agents` meets only idle ones.
 */
#include "agent/agent_connections.h"

#include "agent/acp_start.h"

#include <unordered_map>
#include <vector>

namespace vantory {

namespace {

// Whether a cached connection can serve another user: the agent still runs (asked without
// waiting) and nothing has made its stream untrustworthy.
bool still_usable(AcpConnection& connection) {
  if (!connection.usable())
    return false;
  try {
    // `try_wait` yields a status once the process has ended, so an empty result means it still
    // runs.
    return !connection.child.try_wait();
  } catch (const std::exception&) {
    // A failed query counts as dead, which makes the caller start a new agent instead of failing.
    return false;
  }
}

} // namespace

std::string agent_connection_key(std::string_view project_id, std::string_view kind) {
  std::string key(project_id);
  key += ':';
  key += kind;
  return key;
}

std::shared_ptr<AgentSessionSlot> agent_session_slot(std::string_view key) {
  static LockedTable<std::unordered_map<std::string, std::shared_ptr<AgentSessionSlot>>> slots;
  auto table = slots.lock();
  // A new key gets a null pointer here, filled below under the same lock, so two threads asking
  // first for one key share one slot.
  std::shared_ptr<AgentSessionSlot>& slot = (*table)[std::string(key)];
  if (!slot)
    slot = std::make_shared<AgentSessionSlot>();
  return slot;
}

AgentSessionGuard lock_agent_session_slot(std::shared_ptr<AgentSessionSlot> slot) {
  return AgentSessionGuard(std::move(slot));
}

AgentConnections lock_agent_connections() {
  static AgentConnectionTable table;
  return table.lock();
}

std::optional<AcpConnection> take_agent_connection(AgentConnections& table, std::string_view key) {
  auto found = table->find(key);
  if (found == table->end())
    return std::nullopt;
  // Moved out before the erase, which would otherwise destroy the live connection and kill its
  // agent.
  std::optional<AcpConnection> connection(std::move(found->second));
  table->erase(found);
  return connection;
}

std::optional<AcpConnection> put_agent_connection(AgentConnections& table, std::string key,
                                                  AcpConnection connection) {
  // `emplace` leaves an existing entry in place, so the old connection has to go first; `key` is
  // moved from only afterwards.
  std::optional<AcpConnection> displaced = take_agent_connection(table, key);
  table->emplace(std::move(key), std::move(connection));
  return displaced;
}

std::optional<AcpConnection> take_live_agent_connection(std::string_view key) {
  std::optional<AcpConnection> cached;
  {
    AgentConnections table = lock_agent_connections();
    cached = take_agent_connection(table, key);
  }
  if (cached && still_usable(*cached))
    return cached;
  return std::nullopt;
}

void keep_agent_connection(std::string key, AcpConnection connection) {
  if (!connection.usable())
    return;
  // Declared outside the block so that its destructor, which kills an agent, runs after the table
  // is unlocked.
  std::optional<AcpConnection> displaced;
  {
    AgentConnections table = lock_agent_connections();
    displaced = put_agent_connection(table, std::move(key), std::move(connection));
  }
}

AcpConnection ensure_acp_connection(std::string_view project_id, std::string_view kind,
                                    AgentEventContext& context, const CancelReceiver& cancel,
                                    const AcpTimeouts& timeouts) {
  if (std::optional<AcpConnection> cached =
          take_live_agent_connection(agent_connection_key(project_id, kind)))
    return std::move(*cached);
  return start_acp_agent(project_id, kind, context.request_id, std::nullopt, context, cancel,
                         timeouts);
}

void close_project_agents(std::string_view project_id) {
  std::string prefix(project_id);
  // The colon ends the id: "a1:" matches "a1:codex" but not "a12:codex".
  prefix += ':';
  std::vector<AcpConnection> closed;
  {
    AgentConnections table = lock_agent_connections();
    // The map is sorted, so the project's keys form one run starting at `lower_bound`, and the
    // loop stops at the first foreign key.
    for (auto entry = table->lower_bound(prefix);
         entry != table->end() && entry->first.starts_with(prefix);) {
      closed.push_back(std::move(entry->second));
      entry = table->erase(entry);
    }
  }
  // Each agent's group is killed at once; reaping the killed processes follows.
  for (AcpConnection& connection : closed)
    connection.child.kill_group();
}

} // namespace vantory
