/*
 * Carries a permission answer from any thread to the wait that needs it. Each table entry owns a
 * sender; sending through it or destroying it queues the token and option in the inbox and wakes
 * the waker.
 */
#include "agent/pending_permissions.h"

namespace vantory {

void PermissionAnswerInbox::push(PermissionAnswer answer) {
  {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
  }
  // Called after the queue's lock is released, so a wait that wakes at once can pop without
  // blocking.
  m_waker->wake();
}

std::optional<PermissionAnswer> PermissionAnswerInbox::pop() {
  std::lock_guard lock(m_mutex);
  if (m_answers.empty())
    return std::nullopt;
  PermissionAnswer answer = std::move(m_answers.front());
  m_answers.pop_front();
  return answer;
}

PermissionAnswerSender& PermissionAnswerSender::operator=(PermissionAnswerSender&& other) noexcept {
  if (this != &other) {
    complete(std::nullopt);
    m_inbox = std::move(other.m_inbox);
    m_token = std::move(other.m_token);
  }
  return *this;
}

PermissionAnswerSender::~PermissionAnswerSender() {
  complete(std::nullopt);
}

void PermissionAnswerSender::send(std::optional<std::string> option_id) {
  complete(std::move(option_id));
}

void PermissionAnswerSender::complete(std::optional<std::string> option_id) noexcept {
  if (!m_inbox)
    return;
  // Emptying m_inbox first turns any later completion, the destructor's included, into a no-op.
  auto inbox = std::move(m_inbox);
  m_inbox.reset();
  try {
    inbox->push({std::move(m_token), std::move(option_id)});
  } catch (...) {
    // Out of memory: the wait never learns of this answer, as if the user had not answered.
  }
}

void PendingPermissionTable::insert(std::string token, PendingPermission entry) {
  std::optional<PendingPermission> replaced;
  {
    Access map = lock();
    auto [position, inserted] = map->try_emplace(std::move(token), std::move(entry));
    // With a taken key try_emplace moves neither argument, so `entry` is still whole. The old
    // entry dies after the lock's scope, where its sender pushes a cancellation.
    if (!inserted) {
      replaced.emplace(std::move(position->second));
      position->second = std::move(entry);
    }
  }
}

std::optional<PendingPermission> PendingPermissionTable::remove(std::string_view token) {
  Access map = lock();
  auto found = map->find(std::string(token));
  if (found == map->end())
    return std::nullopt;
  PendingPermission entry = std::move(found->second);
  map->erase(found);
  return entry;
}

PendingPermissionTable& pending_permissions() {
  static PendingPermissionTable table;
  return table;
}

} // namespace vantory
