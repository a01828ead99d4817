/*
 * Writes, reads and removes secrets through the Secret Service store and looks at the same entries
 * from outside with secret_tool. The fixture clears its one test service before each test, so
 * leftovers of an earlier run cannot change a result. The last test needs no keyring: it swaps the
 * shared store that credential_store() hands out and puts the default back.
 */
#include "common/private_keyring.h"
#include "platform/credential_store.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::secret_tool;

constexpr const char* kService = "vantory-test-service";

class SecretServiceStore : public ::testing::Test {
protected:
  void SetUp() override {
    // Stands before the clear, because clearing deletes entries.
    SKIP_WITHOUT_PRIVATE_KEYRING();
    secret_tool({"clear", "service", kService});
  }

  std::shared_ptr<CredentialStore> store = secret_service_store();
};

TEST_F(SecretServiceStore, KeepsOneSecretPerServiceAndAccount) {
  EXPECT_EQ(store->read(kService, "alice"), std::nullopt);
  store->write(kService, "alice", "label", "secret one");
  store->write(kService, "bob", "label", "secret of bob");
  // Same service and account as the first write, so this replaces "secret one" instead of adding
  // an entry.
  store->write(kService, "alice", "label", "secret two");
  EXPECT_EQ(store->read(kService, "alice"), "secret two");
  EXPECT_EQ(store->read(kService, "bob"), "secret of bob");
  EXPECT_EQ(store->read("another-service", "alice"), std::nullopt);

  // Other programs see the entries by their two attributes.
  testing::RunResult found = secret_tool({"lookup", "service", kService, "account", "alice"});
  EXPECT_EQ(found.exit_status, 0);
  EXPECT_EQ(found.out, "secret two");

  // The result tells whether there was an entry to remove, hence true and then false.
  EXPECT_TRUE(store->remove(kService, "alice"));
  EXPECT_FALSE(store->remove(kService, "alice"));
  EXPECT_EQ(store->read(kService, "alice"), std::nullopt);
  EXPECT_EQ(store->read(kService, "bob"), "secret of bob");
}

TEST_F(SecretServiceStore, ReadsEntriesThatOtherProgramsWrote) {
  ASSERT_EQ(
      secret_tool({"store", "--label=by hand", "service", kService, "account", "carol"}, "typed in")
          .exit_status,
      0);
  EXPECT_EQ(store->read(kService, "carol"), "typed in");
  EXPECT_TRUE(store->remove(kService, "carol"));
  EXPECT_NE(secret_tool({"lookup", "service", kService, "account", "carol"}).exit_status, 0);
}

TEST_F(SecretServiceStore, RefusesTextsWithANulCharacter) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; as a plain C string the text would end at the NUL and the
  // check would have nothing to find.
  EXPECT_EQ(error_of([&] { store->write(kService, "dave", "label", "se\0cret"s); }),
            "The credential store cannot hold a secret that contains a NUL character");
  EXPECT_EQ(error_of([&] { store->read(kService, "da\0ve"s); }),
            "The credential store cannot hold an account name that contains a NUL character");
  // The refused write must not have stored a shortened secret either.
  EXPECT_EQ(store->read(kService, "dave"), std::nullopt);
}

TEST(CredentialStoreSlot, AnInstalledStoreStandsInUntilRemoved) {
  class Fixed final : public CredentialStore {
  public:
    std::optional<std::string> read(std::string_view, std::string_view) override { return "x"; }
    void write(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    bool remove(std::string_view, std::string_view) override { return false; }
  };
  auto fixed = std::make_shared<Fixed>();
  set_credential_store(fixed);
  // Comparing shared pointers compares addresses, so this asks for the very same object.
  EXPECT_EQ(credential_store(), fixed);
  set_credential_store(nullptr);
  // Holds only while secret_service_store() returns one shared object on each call.
  EXPECT_EQ(credential_store(), secret_service_store());
}

} // namespace
} // namespace vantory
