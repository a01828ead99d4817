// How far a long piece of work has come, told from deep inside it to whoever waits for it on the
// same thread (an MCP tool call that reports progress to its client), without every layer in
// between passing a callback along.
//
// Threads: the sink belongs to the thread that installed it; `report_work_progress` calls it on
// the reporting thread, so a sink read by another thread keeps what it is told behind its own
// lock or atomic.
#pragma once

#include <functional>

namespace vantory {

// Installs `sink` for the current thread for the scope's life; the one installed before comes
// back when it ends.
class WorkProgressScope {
public:
  explicit WorkProgressScope(std::function<void(double fraction)> sink);
  ~WorkProgressScope();
  WorkProgressScope(const WorkProgressScope&) = delete;
  WorkProgressScope& operator=(const WorkProgressScope&) = delete;

private:
  std::function<void(double fraction)> m_previous;
};

// Hands `fraction` (0 to 1 of the work done) to the current thread's sink; nothing without one.
void report_work_progress(double fraction);

} // namespace vantory
