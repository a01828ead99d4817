#include "support/call_gate.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vantory::testing {
namespace {

TEST(CallGate, CallersBeyondTheLimitWaitAndGoInInTheOrderTheyCame) {
  // Each caller keeps its place until the test lets it go, so a freed place shows exactly who
  // was next in line.
  CallGate gate(2);
  std::vector<CallGate::Pass> holding;
  holding.push_back(gate.enter());
  holding.push_back(gate.enter());
  EXPECT_EQ(gate.load().inside, 2u);

  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> released{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.emplace_back([&, i] {
      CallGate::Pass pass = gate.enter();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      while (released.load() <= i)
        std::this_thread::yield();
    });
    // Each caller is queued before the next one comes.
    ASSERT_TRUE(wait_until([&] { return gate.load().waiting == static_cast<std::size_t>(i + 1); }));
  }
  auto entered = [&] {
    std::lock_guard lock(mutex);
    return order.size();
  };
  // Each freed place lets in the caller that came first of those still waiting.
  holding.pop_back();
  ASSERT_TRUE(wait_until([&] { return entered() == 1; }));
  holding.clear();
  ASSERT_TRUE(wait_until([&] { return entered() == 2; }));
  for (int i = 0; i < 6; ++i) {
    released = i + 1;
    ASSERT_TRUE(wait_until([&] { return entered() == std::min<std::size_t>(i + 3, 6); }));
  }
  for (std::thread& thread : waiting)
    thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(gate.load().peak, 2u);
  EXPECT_EQ(gate.load().inside, 0u);
}

TEST(CallGate, ManyCallersAtOnceNeverExceedTheLimit) {
  CallGate gate(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i)
    threads.emplace_back([&] {
      CallGate::Pass pass = gate.enter();
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --inside;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(gate.load().peak, 3u);
}

TEST(SharedCalls, OverlappingCallsOfOneKeyShareOneRun) {
  SharedCalls<std::string> calls;
  std::atomic<int> runs{0};
  std::atomic<bool> finish{false};
  auto slow = [&] {
    ++runs;
    while (!finish)
      std::this_thread::yield();
    return std::string("answer");
  };
  std::vector<std::shared_ptr<const std::string>> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = calls.run("refresh", slow); });
    ASSERT_TRUE(wait_until([&] { return calls.callers("refresh") == i + 1; }));
  }
  // Another key runs on its own while the first is under way.
  EXPECT_EQ(*calls.run("bootstrap", [] { return std::string("other"); }), "other");
  finish = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(runs.load(), 1);
  for (const auto& answer : answers)
    EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(*answers[0], "answer");
  // Once the run is over, the next call runs again.
  EXPECT_EQ(calls.callers("refresh"), 0u);
  calls.run("refresh", slow);
  EXPECT_EQ(runs.load(), 2);
}

} // namespace
} // namespace vantory::testing
