// The operating system's credential store: one secret per (service, account) pair, as a Windows
// credential manager keeps one per target. On Linux it is the Secret Service on the session bus
// (libsecret), the entries carrying the attributes "service" and "account". A small interface
// stands in front of it so that tests can put a failing store in its place; until one is
// installed, the Secret Service is used.
//
// Threads: every function may be called from any thread. Calls block while the store answers,
// which may mean waiting for the user to unlock a keyring, so never call them on an interface
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

class CredentialStore {
public:
  virtual ~CredentialStore() = default;

  // The secret of the entry, or none when there is no such entry. Fails with the store's message
  // when the store cannot be read.
  virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its secret; `label` is what a keyring manager shows. Fails
  // with the store's message.
  virtual void write(std::string_view service, std::string_view account, std::string_view label,
                     std::string_view secret) = 0;
  // Deletes the entry; true when there was one. Fails with the store's message.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// Installs the process-wide store (tests); null restores the Secret Service.
void set_credential_store(std::shared_ptr<CredentialStore> store);
// The installed store, else the Secret Service.
std::shared_ptr<CredentialStore> credential_store();
// The Secret Service store, whatever is installed.
std::shared_ptr<CredentialStore> secret_service_store();

} // namespace vantory
