// A process-wide table behind its one mutex, and the guard through which every use of it goes.
// Only for the agent sessions' own tables; a guard lives on one thread.
#pragma once

#include <mutex>

namespace vantory {

template <typename Map> class LockedTable {
public:
  // Exclusive use of the table while this lives.
  class Access {
  public:
    Map& operator*() const { return *m_map; }
    Map* operator->() const { return m_map; }

  private:
    friend class LockedTable;
    Access(std::unique_lock<std::mutex> lock, Map& map) : m_lock(std::move(lock)), m_map(&map) {}
    std::unique_lock<std::mutex> m_lock;
    Map* m_map;
  };

  Access lock() { return Access(std::unique_lock(m_mutex), m_map); }

private:
  std::mutex m_mutex; // guards m_map
  Map m_map;
};

} // namespace vantory
