/*
 * Keeps secrets in the Secret Service through libsecret's blocking password calls. Each operation
 * copies its arguments into NUL-free C strings, makes one call with the shared schema, takes
 * ownership of the GError it may get back and turns that into an Error. credential_store() hands
 * out the installed store or, failing that, the one Secret Service instance. The mutex guards only
 * the installed pointer, so it is not held while a store call blocks.
 */
#include "platform/credential_store.h"

#include "support/error.h"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>

namespace vantory {

namespace {

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Entries are found by their two attributes alone, whatever schema name wrote them, as a
// credential manager finds a target; so "secret-tool" sees and edits the same entries.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema value;
    // The zeroed attribute slots after the second end the list: libsecret stops at the first one
    // without a name.
    std::memset(&value, 0, sizeof value);
    value.name = "app.vantory.Credential";
    value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

// libsecret reads C strings: a NUL inside a text would silently shorten it.
std::string c_text(std::string_view text, const char* what) {
  if (text.find('\0') != std::string_view::npos)
    throw Error(std::string("The credential store cannot hold ") + what +
                " that contains a NUL character");
  // A string_view need not end in a NUL, so the copy also supplies the terminator that c_str()
  // relies on.
  return std::string(text);
}

// The fallback covers a call that reports failure without filling in an error, as write allows
// for.
[[noreturn]] void throw_store_error(const GErrorPtr& error, const char* fallback) {
  throw Error(error && error->message ? error->message : fallback);
}

class SecretServiceStore final : public CredentialStore {
public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    std::string service_text = c_text(service, "a service name");
    std::string account_text = c_text(account, "an account name");
    GError* raw_error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(credential_schema(), nullptr, &raw_error, "service",
                                    service_text.c_str(), "account", account_text.c_str(), nullptr);
    // Owned from here on, so the error is freed even when its message is thrown.
    GErrorPtr error(raw_error);
    // No secret and no error is how the store says there is no such entry.
    if (error)
      throw_store_error(error, "The credential store could not be read");
    if (!secret)
      return std::nullopt;
    // Copied first, because the buffer belongs to libsecret and must go back through
    // secret_password_free, which wipes it.
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void write(std::string_view service, std::string_view account, std::string_view label,
             std::string_view secret) override {
    std::string service_text = c_text(service, "a service name");
    std::string account_text = c_text(account, "an account name");
    std::string label_text = c_text(label, "a label");
    std::string secret_text = c_text(secret, "a secret");
    GError* raw_error = nullptr;
    gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label_text.c_str(), secret_text.c_str(), nullptr,
                                                 &raw_error, "service", service_text.c_str(),
                                                 "account", account_text.c_str(), nullptr);
    GErrorPtr error(raw_error);
    if (!stored || error)
      throw_store_error(error, "The credential store did not store the secret");
  }

  bool remove(std::string_view service, std::string_view account) override {
    std::string service_text = c_text(service, "a service name");
    std::string account_text = c_text(account, "an account name");
    GError* raw_error = nullptr;
    gboolean removed =
        secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service",
                                   service_text.c_str(), "account", account_text.c_str(), nullptr);
    GErrorPtr error(raw_error);
    if (error)
      throw_store_error(error, "The credential store could not delete the entry");
    // False without an error means that no entry matched, so removing the same entry twice gives
    // true, then false.
    return removed;
  }
};

std::mutex g_store_mutex; // guards g_installed_store
std::shared_ptr<CredentialStore> g_installed_store;

} // namespace

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mutex);
  // The earlier store loses this reference while the lock is held, so its destructor must not call
  // back into credential_store(); callers that still hold it keep it alive.
  g_installed_store = std::move(store);
}

std::shared_ptr<CredentialStore> credential_store() {
  {
    std::lock_guard lock(g_store_mutex);
    if (g_installed_store)
      return g_installed_store;
  }
  return secret_service_store();
}

std::shared_ptr<CredentialStore> secret_service_store() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

} // namespace vantory
