/*
 * Keeps one progress sink per thread; nested scopes each save the sink they replace, so they must
 * end in reverse order of creation.
 */
#include "support/work_progress.h"

#include <utility>

namespace vantory {

namespace {

thread_local std::function<void(double fraction)> t_sink;

} // namespace

WorkProgressScope::WorkProgressScope(std::function<void(double fraction)> sink)
    : m_previous(std::exchange(t_sink, std::move(sink))) {}

WorkProgressScope::~WorkProgressScope() {
  t_sink = std::move(m_previous);
}

void report_work_progress(double fraction) {
  if (t_sink)
    t_sink(fraction);
}

} // namespace vantory
