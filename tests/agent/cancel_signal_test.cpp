// The turn's cancel signal as its waits and the stop operations see it.
#include "agent/cancel_signal.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace vantory::testing {
namespace {

bool woken(const Waker& waker) {
  pollfd fd{waker.fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

TEST(CancelSignal, ChangesAreSeenUntilMarked) {
  auto [sender, receiver] = make_cancel_signal();
  auto waker = std::make_shared<Waker>();
  CancelReceiver::Registration registration = receiver.notify_on_change(waker);
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_FALSE(woken(*waker));

  sender.set(true);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(receiver.value());
  EXPECT_TRUE(woken(*waker));
  // A copy made now has not seen the change either.
  CancelReceiver copy = receiver;
  receiver.mark_seen();
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(copy.has_changed());
}

TEST(CancelSignal, ADroppedSenderCountsAsAChange) {
  std::optional<CancelSender> sender;
  CancelReceiver receiver;
  std::tie(sender, receiver) = make_cancel_signal();
  sender.reset();
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_FALSE(receiver.value());
}

TEST(CancelSignal, TheSenderKnowsWhetherAnyoneListens) {
  auto [sender, receiver] = make_cancel_signal();
  std::optional<CancelReceiver> copy = receiver;
  EXPECT_TRUE(sender.has_receivers());
  receiver = CancelReceiver();
  EXPECT_TRUE(sender.has_receivers());
  copy.reset();
  EXPECT_FALSE(sender.has_receivers());
  // A receiver of no signal never changes.
  EXPECT_FALSE(CancelReceiver().has_changed());
}

} // namespace
} // namespace vantory::testing
