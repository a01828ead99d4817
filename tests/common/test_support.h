// Helpers shared by the tests: temporary folders, environment overrides and runs of the real
// executable with captured output.
#pragma once

#include "support/json.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
  std::filesystem::path m_path;
};

// Sets (or, with none, removes) an environment variable and restores it when destroyed.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string m_name;
  std::optional<std::string> m_old;
};

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
  // The peak resident memory of the run's process tree as the kernel counts it: the largest
  // peak of the program and of every descendant that was waited for, in bytes.
  std::uint64_t peak_memory = 0;
};

// Runs a program with `args`, with `env` set (an empty optional removes a variable) on top of
// this process's environment, feeding `input` on standard input; waits for it to end.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::string& input = {});

// The first executable file `name` in the folders of PATH; fails the test when there is none.
std::filesystem::path program_on_path(const std::string& name);

// Runs the built `vantory` the same way.
RunResult run_vantory(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::string& input = {});

// Runs `vantory-test`, the program with the tests' stand-ins (seams/test_seams.h), the same way.
RunResult
run_vantory_with_stand_ins(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env = {},
                           const std::string& input = {});

// Polls `condition` every few milliseconds until it holds or `deadline` has passed; true when it
// held. Tests wait on conditions this way, never with a bare sleep.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(120));

// The outermost message of what `work` throws, or "<no error>".
std::string error_of(const std::function<void()>& work);

// The keys of a JSON object in their stored order.
std::vector<std::string> keys_of(const Json& object);

// The sorted names in a folder.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Reads a whole file; fails the test when it cannot.
std::string read_file(const std::filesystem::path& path);
// Reads a file under /proc; one of a process that exits meanwhile reads as empty.
std::string read_process_file(const std::filesystem::path& path);
// Writes a whole file, creating parents.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Caps the size of files this process may write while it lives, with the signal of a refused
// write ignored, so that the write fails with EFBIG instead; restores both when destroyed.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit m_old{};
  void (*m_old_handler)(int) = nullptr;
};

} // namespace vantory::testing
