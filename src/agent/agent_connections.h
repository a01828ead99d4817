// Agent connections kept between uses. A started connection is handed to the next user that
// needs the same agent kind for the same project (the next turn or configuration operation),
// through two process-wide tables indexed by the connection key "<projectId>:<kind>":
//
// - the session slots: one lock per key, created on first use and never removed, which whoever
//   uses the key's connection holds for the whole use, so that users of one key take turns;
// - the connection table: the connections nobody uses now, at most one per key. A user takes
//   the connection out, owns it alone and puts it back (or drops it) when done.
//
// Dropping a connection kills its agent process together with the processes it started.
//
// Threads: any thread. Lock order: a session slot before the connection table's lock, never the
// reverse; the table's lock is held for one take, one put or one sweep, never across a wait, and
// connections it gives up are dropped after it is released.
#pragma once

#include "agent/acp_connection.h"
#include "agent/cancel_signal.h"
#include "agent/locked_table.h"
#include "agent/session_updates.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// "<projectId>:<kind>".
std::string agent_connection_key(std::string_view project_id, std::string_view kind);

// The lock of one connection key. It guards no data: holding it is the right to use the key's
// connection.
struct AgentSessionSlot {
  std::mutex mutex;
};

// The slot of `key`, made and kept on first use.
std::shared_ptr<AgentSessionSlot> agent_session_slot(std::string_view key);

// A held slot; it keeps its own share of the slot and frees it when destroyed.
class AgentSessionGuard {
public:
  explicit AgentSessionGuard(std::shared_ptr<AgentSessionSlot> slot)
      : m_slot(std::move(slot)), m_lock(m_slot->mutex) {}

private:
  std::shared_ptr<AgentSessionSlot> m_slot;
  std::unique_lock<std::mutex> m_lock;
};

// Waits until the slot is free and takes it.
AgentSessionGuard lock_agent_session_slot(std::shared_ptr<AgentSessionSlot> slot);

using AgentConnectionTable = LockedTable<std::map<std::string, AcpConnection, std::less<>>>;
// Exclusive use of the connection table, key → idle connection, while this lives.
using AgentConnections = AgentConnectionTable::Access;

// Takes the connection table's lock.
AgentConnections lock_agent_connections();

// Removes and returns the connection stored under `key`, if any.
std::optional<AcpConnection> take_agent_connection(AgentConnections& table, std::string_view key);

// Stores `connection` under `key` and returns the one it displaces, which the caller drops once
// the table is unlocked.
std::optional<AcpConnection> put_agent_connection(AgentConnections& table, std::string key,
                                                  AcpConnection connection);

// Takes the connection stored under `key` when its agent process still runs and its stream is
// sound; a cached connection that is neither is dropped (outside the table's lock). The caller
// holds the key's slot.
std::optional<AcpConnection> take_live_agent_connection(std::string_view key);

// Stores `connection` under `key` when its stream is still sound, else drops it; a connection
// displaced from the key is dropped too, outside the table's lock.
void keep_agent_connection(std::string key, AcpConnection connection);

// The connection for the key of `project_id` and `kind`, whose slot the caller holds: the cached
// one while its agent process runs and its stream is sound, else a new one from
// `start_acp_agent` (no prompt, the context's request id). The caller puts it back. Fails with
// the start's error.
AcpConnection ensure_acp_connection(std::string_view project_id, std::string_view kind,
                                    AgentEventContext& context, const CancelReceiver& cancel,
                                    const AcpTimeouts& timeouts = {});

// Drops every cached connection whose key begins with `project_id` followed by ":", killing
// their agents without waiting for them to exit. A connection a turn has taken out is not
// touched. Never fails.
void close_project_agents(std::string_view project_id);

} // namespace vantory
