// The fixture of the cloud tests: a temporary data folder, a fake cloud that VANTORY_CLOUD_URL
// points at, no token from the environment, and a process whose pending login and token cache
// start empty. `KeyringCloudTest` adds the real credential store on a private bus, emptied of
// cloud logins; it skips the test when the keyring cannot run.
#pragma once

#include "common/private_keyring.h"
#include "common/test_support.h"
#include "services/cloud_operations.h"
#include "services/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantory::testing {

// A legacy session file's text for `origin`, written compactly as earlier versions did.
inline std::string legacy_session_text(const std::string& origin, const std::string& token) {
  return Json{{"version", 1}, {"origin", origin}, {"token", token}}.dump();
}

class CloudTest : public ::testing::Test {
protected:
  void SetUp() override { forget_cloud_login_state(); }
  void TearDown() override { forget_cloud_login_state(); }

  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  FakeCloud cloud;
  ScopedEnv cloud_url{"VANTORY_CLOUD_URL", cloud.base_url()};
  ScopedEnv no_environment_token{"VANTORY_CLOUD_TOKEN", std::nullopt};
};

class KeyringCloudTest : public CloudTest {
protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    secret_tool({"clear", "service", "vantory-cloud"});
    CloudTest::SetUp();
  }

  // The secret stored for the address, as "secret-tool" reads it: none when there is none.
  std::optional<std::string> stored_token(const std::string& account) {
    RunResult found = secret_tool({"lookup", "service", "vantory-cloud", "account", account});
    if (found.exit_status != 0)
      return std::nullopt;
    return found.out;
  }
};

} // namespace vantory::testing
