/*
 * Sender and receivers share one heap state whose mutex guards the value, a version counter and
 * the list of registered wakers. Setting a value or ending the sender changes that state and then
 * writes to every registered eventfd, while a receiver compares the shared version with the one it
 * last marked seen. A wait that sleeps must register its waker first and check for a change
 * afterwards, since registering does not report earlier changes.
 */
#include "agent/cancel_signal.h"

#include "support/error.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace vantory {

Waker::Waker() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0)
    throw system_error(errno);
  m_fd = UniqueFd(fd);
}

void Waker::wake() const noexcept {
  std::uint64_t one = 1;
  // A full counter makes this write fail, but the descriptor is then already readable, so the
  // result can be ignored.
  [[maybe_unused]] ssize_t written = ::write(m_fd.get(), &one, sizeof one);
}

void Waker::clear() const noexcept {
  std::uint64_t count = 0;
  // One read takes the whole count: after three wakes it returns 3 and leaves 0. With nothing
  // pending it fails at once instead of blocking.
  [[maybe_unused]] ssize_t read = ::read(m_fd.get(), &count, sizeof count);
}

namespace detail {
struct CancelShared {
  std::mutex mutex; // guards every member below
  bool value = false;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  std::vector<std::shared_ptr<const Waker>> wakers;

  void wake_all_locked() const {
    for (const auto& waker : wakers)
      waker->wake();
  }
};
} // namespace detail

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto shared = std::make_shared<detail::CancelShared>();
  // The private constructor does not count itself, so the first receiver is counted here; copies
  // add themselves.
  shared->receivers = 1;
  return {CancelSender(shared), CancelReceiver(shared)};
}

CancelSender::CancelSender(std::shared_ptr<detail::CancelShared> shared)
    : m_shared(std::move(shared)) {}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    // The signal being replaced loses its sender, so its receivers have to be woken before the
    // pointer goes.
    close();
    m_shared = std::move(other.m_shared);
  }
  return *this;
}

CancelSender::~CancelSender() {
  close();
}

void CancelSender::close() noexcept {
  if (!m_shared)
    return;
  std::lock_guard lock(m_shared->mutex);
  m_shared->sender_alive = false;
  m_shared->wake_all_locked();
}

void CancelSender::set(bool value) const {
  std::lock_guard lock(m_shared->mutex);
  m_shared->value = value;
  // Setting the same value again also counts as a change.
  ++m_shared->version;
  m_shared->wake_all_locked();
}

bool CancelSender::has_receivers() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->receivers > 0;
}

CancelReceiver::CancelReceiver(std::shared_ptr<detail::CancelShared> shared)
    : m_shared(std::move(shared)) {}

CancelReceiver::CancelReceiver(const CancelReceiver& other)
    : m_shared(other.m_shared), m_seen_version(other.m_seen_version) {
  if (m_shared) {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->receivers;
  }
}

CancelReceiver& CancelReceiver::operator=(const CancelReceiver& other) {
  if (this != &other) {
    CancelReceiver copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CancelReceiver& CancelReceiver::operator=(CancelReceiver&& other) noexcept {
  if (this != &other) {
    // Leaves the old signal's count while its pointer is still known; the count of the moved
    // receiver travels with its pointer.
    release();
    m_shared = std::move(other.m_shared);
    m_seen_version = other.m_seen_version;
  }
  return *this;
}

CancelReceiver::~CancelReceiver() {
  release();
}

void CancelReceiver::release() noexcept {
  if (!m_shared)
    return;
  std::lock_guard lock(m_shared->mutex);
  --m_shared->receivers;
}

bool CancelReceiver::has_changed() const {
  if (!m_shared)
    return false;
  std::lock_guard lock(m_shared->mutex);
  // Marking the value seen cannot clear the second condition: once the sender is gone, this stays
  // true.
  return m_shared->version != m_seen_version || !m_shared->sender_alive;
}

bool CancelReceiver::value() const {
  if (!m_shared)
    return false;
  std::lock_guard lock(m_shared->mutex);
  return m_shared->value;
}

void CancelReceiver::mark_seen() {
  if (!m_shared)
    return;
  std::lock_guard lock(m_shared->mutex);
  m_seen_version = m_shared->version;
}

CancelReceiver::Registration
CancelReceiver::notify_on_change(std::shared_ptr<const Waker> waker) const {
  Registration registration;
  if (!m_shared)
    return registration;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wakers.push_back(waker);
  }
  registration.m_shared = m_shared;
  registration.m_waker = std::move(waker);
  return registration;
}

CancelReceiver::Registration::~Registration() {
  if (!m_shared)
    return;
  std::lock_guard lock(m_shared->mutex);
  auto& wakers = m_shared->wakers;
  // Compares pointers and removes one entry, so a waker registered twice stays listed for its
  // other registration.
  auto found = std::find(wakers.begin(), wakers.end(), m_waker);
  if (found != wakers.end())
    wakers.erase(found);
}

} // namespace vantory
