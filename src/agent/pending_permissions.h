// The open permission requests of external agents as the interface sees them: the
// process-wide `pending_permissions` table, token → `PendingPermission`, through which the
// user's answer reaches the request's waiting message loop; and the one-shot answer channel that
// carries it.
//
// Threads: the table may be used from any thread; every use holds its lock for one insert,
// look-up or removal only. An answer sender may be used (or dropped) from any thread.
#pragma once

#include "agent/cancel_signal.h"
#include "agent/locked_table.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantory {

// What an answer waiter completes with: the token and the chosen option, or none ("cancelled",
// also when the sender was dropped without sending).
struct PermissionAnswer {
  std::string token;
  std::optional<std::string> option_id;
};

// The answers of one wait's permission requests, in the order they completed. Each completion
// wakes the wait's waker.
class PermissionAnswerInbox {
public:
  explicit PermissionAnswerInbox(std::shared_ptr<const Waker> waker) : m_waker(std::move(waker)) {}
  void push(PermissionAnswer answer);
  std::optional<PermissionAnswer> pop();

private:
  std::shared_ptr<const Waker> m_waker;
  std::mutex m_mutex; // guards m_answers
  std::deque<PermissionAnswer> m_answers;
};

// The sending end of one request's answer. It completes exactly once: with `send`, or with no
// option when it is destroyed unsent. An inbox whose wait has ended takes the answer harmlessly.
class PermissionAnswerSender {
public:
  PermissionAnswerSender(std::shared_ptr<PermissionAnswerInbox> inbox, std::string token)
      : m_inbox(std::move(inbox)), m_token(std::move(token)) {}
  PermissionAnswerSender(PermissionAnswerSender&&) noexcept = default;
  PermissionAnswerSender& operator=(PermissionAnswerSender&& other) noexcept;
  PermissionAnswerSender(const PermissionAnswerSender&) = delete;
  PermissionAnswerSender& operator=(const PermissionAnswerSender&) = delete;
  ~PermissionAnswerSender();

  void send(std::optional<std::string> option_id);

private:
  void complete(std::optional<std::string> option_id) noexcept;
  std::shared_ptr<PermissionAnswerInbox> m_inbox;
  std::string m_token;
};

// One open permission request.
struct PendingPermission {
  // The project of the turn.
  std::string project_id;
  // The "optionId" texts of the request's options, in order.
  std::vector<std::string> option_ids;
  PermissionAnswerSender answer;
};

class PendingPermissionTable {
public:
  using Map = std::unordered_map<std::string, PendingPermission>;

  // Exclusive use of the map; the lock is held while this lives.
  using Access = LockedTable<Map>::Access;
  Access lock() { return m_table.lock(); }

  // Inserts the entry, replacing (and dropping) one under the same token.
  void insert(std::string token, PendingPermission entry);
  // Takes the token's entry out, if it is still there. The caller drops it outside the lock.
  std::optional<PendingPermission> remove(std::string_view token);

private:
  LockedTable<Map> m_table;
};

// The process-wide table.
PendingPermissionTable& pending_permissions();

} // namespace vantory
