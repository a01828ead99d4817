// A temporary data folder for store tests, with helpers to place hand-written project files.
#pragma once

#include "common/test_support.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantory::testing {

class ProjectStoreTest : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  std::filesystem::path projects() const { return home.path() / "projects"; }

  // Writes `text` byte for byte as the "project.json" of the project folder `id`.
  std::filesystem::path put_project(const std::string& id, const std::string& text) {
    std::filesystem::path file = projects() / id / "project.json";
    write_file(file, text);
    return file;
  }
};

// The outermost message of what `work` throws, or "<no error>".
inline std::string error_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// The keys of an object in their stored order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// The sorted names in a folder.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace vantory::testing
