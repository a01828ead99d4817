// Internal to src/graphics.
// A folder named by a new UUID that lives as long as its holder: created with its missing parents
// (the system's text when that fails), removed with everything in it when the holder ends, a
// failed removal ignored. `keep` leaves it in place.
#pragma once

#include "support/error.h"
#include "support/uuid.h"

#include <filesystem>
#include <system_error>

namespace vantory {

class MotionWorkFolder {
public:
  // A new folder inside `parent`.
  explicit MotionWorkFolder(const std::filesystem::path& parent)
      : MotionWorkFolder(parent / new_uuid(), true) {}
  // The folder `path` itself.
  MotionWorkFolder(std::filesystem::path path, bool) : m_path(std::move(path)) {
    std::error_code error;
    std::filesystem::create_directories(m_path, error);
    if (error)
      throw system_error(error.value());
  }
  ~MotionWorkFolder() {
    if (m_kept)
      return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  MotionWorkFolder(const MotionWorkFolder&) = delete;
  MotionWorkFolder& operator=(const MotionWorkFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  void keep() { m_kept = true; }

private:
  std::filesystem::path m_path;
  bool m_kept = false;
};

} // namespace vantory
