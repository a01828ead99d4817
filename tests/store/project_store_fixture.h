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

} // namespace vantory::testing
