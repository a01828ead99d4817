// The cancel signal of an agent turn: a watched boolean, false at the start, that the stop
// operations set and every wait of the turn watches. A receiver sees a change when a value was
// set that it has not yet marked seen, or when the sending end is gone. Waits that sleep in
// poll(2) register a `Waker`, which every change makes readable.
//
// Threads: the sender and any number of receivers may be used from different threads at once.
#pragma once

#include "support/process.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantory {

// An eventfd that a wait can poll: `wake` makes it readable until `clear`.
class Waker {
public:
  Waker();
  int fd() const { return m_fd.get(); }
  void wake() const noexcept;
  void clear() const noexcept;

private:
  UniqueFd m_fd;
};

namespace detail {
struct CancelShared;
} // namespace detail

class CancelReceiver;

// The sending end, kept by whoever may stop the turn. Destroying it counts as a change.
class CancelSender {
public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&&) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();

  // Sets the value and wakes every registered waker.
  void set(bool value) const;
  // True while at least one receiver exists.
  bool has_receivers() const;

private:
  friend std::pair<CancelSender, CancelReceiver> make_cancel_signal();
  explicit CancelSender(std::shared_ptr<detail::CancelShared> shared);
  void close() noexcept;
  std::shared_ptr<detail::CancelShared> m_shared;
};

// A receiving end. A default-constructed receiver belongs to no signal and never changes, for
// requests made outside a turn.
class CancelReceiver {
public:
  CancelReceiver() = default;
  CancelReceiver(const CancelReceiver& other);
  CancelReceiver& operator=(const CancelReceiver& other);
  CancelReceiver(CancelReceiver&& other) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&& other) noexcept;
  ~CancelReceiver();

  // A value this receiver has not marked seen was set, or the sender is gone.
  bool has_changed() const;
  // The current value; false for a receiver without a signal.
  bool value() const;
  // Marks the current value seen.
  void mark_seen();

  // Keeps `waker` registered, so that every change wakes it, while the registration lives.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) = delete;
    ~Registration();

  private:
    friend class CancelReceiver;
    std::shared_ptr<detail::CancelShared> m_shared;
    std::shared_ptr<const Waker> m_waker;
  };
  Registration notify_on_change(std::shared_ptr<const Waker> waker) const;

private:
  friend std::pair<CancelSender, CancelReceiver> make_cancel_signal();
  explicit CancelReceiver(std::shared_ptr<detail::CancelShared> shared);
  void release() noexcept;
  std::shared_ptr<detail::CancelShared> m_shared;
  std::uint64_t m_seen_version = 0;
};

// A new signal holding false, with its sending end and one receiver.
std::pair<CancelSender, CancelReceiver> make_cancel_signal();

} // namespace vantory
