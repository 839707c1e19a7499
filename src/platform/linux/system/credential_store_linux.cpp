/*
 * Reads, writes and removes secrets through libsecret's blocking password calls, with one schema
 * shared by all three. Each method copies its views into strings first, because the C functions
 * need null-terminated text, and passes the attributes as name and value pairs closed by a
 * nullptr. A failure arrives in a GError, which GErrorPtr takes over right after the call, and
 * goes back to the caller as message text.
 */
#include "platform/linux/system/credential_store_linux.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace {

// Our own schema, so that our items are found by both attributes and nothing else matches them.
const SecretSchema* schema() {
  // The entry with the null name ends the attribute list. The names must stay the same as those
  // passed in the calls below, which libsecret checks against the schema.
  static const SecretSchema kSchema = {
      "app.tavrik.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// Secrets are wiped when freed.
using SecretTextPtr = std::unique_ptr<gchar, ReleaseWith<&secret_password_free>>;

// The fallback text covers a store call that returns FALSE without setting an error.
std::string error_text(const GErrorPtr& error) {
  return error ? std::string(error->message) : std::string("unknown credential store error");
}

}  // namespace

Result<std::optional<std::string>, std::string> LibsecretCredentialStore::read(
    std::string_view service, std::string_view account) {
  const std::string service_text(service), account_text(account);
  GError* raw_error = nullptr;
  SecretTextPtr secret(secret_password_lookup_sync(schema(), nullptr, &raw_error, "service",
                                                   service_text.c_str(), "account",
                                                   account_text.c_str(), nullptr));
  GErrorPtr error(raw_error);
  // The lookup returns null both when it fails and when no item matches, so the error has to be
  // tested first; a null secret after that means an empty optional, not a failure.
  if (error) return std::unexpected(error_text(error));
  if (!secret) return std::optional<std::string>();
  // The text is copied out here, before SecretTextPtr frees libsecret's buffer on return.
  return std::optional<std::string>(secret.get());
}

Result<void, std::string> LibsecretCredentialStore::write(std::string_view service,
                                                          std::string_view account,
                                                          std::string_view secret) {
  const std::string service_text(service), account_text(account), secret_text(secret);
  // The label is what keyring managers show to the user. Lookups go by the attributes, so it plays
  // no part in finding the item.
  const std::string label = service_text + " " + account_text;
  GError* raw_error = nullptr;
  // An item that already has the same attributes is replaced, so writing twice leaves one item
  // with the newer secret.
  gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr, &raw_error,
      "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (!stored || error) return std::unexpected(error_text(error));
  return {};
}

Result<void, std::string> LibsecretCredentialStore::remove(std::string_view service,
                                                           std::string_view account) {
  const std::string service_text(service), account_text(account);
  GError* raw_error = nullptr;
  // FALSE without an error means there was no such item, which is what the caller wants.
  secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service_text.c_str(),
                             "account", account_text.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (error) return std::unexpected(error_text(error));
  return {};
}

}  // namespace tavrik::platform
