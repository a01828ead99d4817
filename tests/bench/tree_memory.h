// The resident memory of a benchmark's whole process tree (this process and every program it
// runs), read from /proc, and a sampler that keeps its peak while an export runs.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace vantory {
namespace bench {

// The resident memory in bytes of this process and all its descendants now.
inline std::uint64_t tree_resident_bytes() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::uint64_t> resident;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    pid_t parent = 0;
    std::uint64_t kilobytes = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:"))
        parent = std::stoi(line.substr(5));
      else if (line.starts_with("VmRSS:"))
        kilobytes = std::stoull(line.substr(6));
    }
    const pid_t pid = std::stoi(name);
    parents[pid] = parent;
    resident[pid] = kilobytes;
  }
  std::set<pid_t> tree{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents)
      if (tree.contains(parent) && tree.insert(pid).second)
        grew = true;
  }
  std::uint64_t total = 0;
  for (pid_t pid : tree)
    total += resident[pid] * 1024;
  return total;
}

// Samples the tree's resident memory every 20 ms while it lives; `peak` is the highest seen.
class PeakSampler {
public:
  PeakSampler()
      : m_thread([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            m_peak = std::max(m_peak.load(), tree_resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  std::uint64_t peak() {
    m_thread.request_stop();
    m_thread.join();
    return m_peak;
  }

private:
  std::atomic<std::uint64_t> m_peak{0};
  std::jthread m_thread;
};

} // namespace bench
} // namespace vantory
