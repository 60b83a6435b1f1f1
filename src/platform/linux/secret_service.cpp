/*
 * Keeps named secrets through libsecret's synchronous calls, which block the calling thread until
 * the service answers. Each store operation builds a Schema from schema_name_ and a one-entry
 * attribute table from the key, makes its call, then turns a GError into the returned text. The
 * schema name is the one thing kept between calls, and smart pointers release the libsecret and
 * GLib objects on every return path.
 */
#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/platform.h"

namespace velmora::platform {

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// The schema names the application; items carry only the key attribute.
struct Schema {
  explicit Schema(const std::string& name) : name_(name) {
    // Points into name_, so a Schema must not be copied or moved: the copy would still point at
    // the first object's string.
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {SecretServiceStore::kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  const SecretSchema* get() const { return &schema_; }

 private:
  std::string name_;
  SecretSchema schema_{};
};

HashPtr attributes_for(const std::string& key) {
  // The table frees its keys and values with g_free, so both must be g_strdup copies, never a
  // literal.
  GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(h, g_strdup(SecretServiceStore::kKeyAttribute), g_strdup(key.c_str()));
  return HashPtr(h);
}

std::string error_text(GError* e) {
  return e && e->message ? e->message : "Secret Service error";
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string schema_name) : schema_name_(std::move(schema_name)) {}

SecretRead SecretServiceStore::get(const std::string& key) {
  Schema schema(schema_name_);
  HashPtr attrs = attributes_for(key);
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookupv_binary_sync(schema.get(), attrs.get(), nullptr, &raw));
  ErrorPtr err(raw);
  // The error is tested before the value, because a lookup gives null both on failure and when no
  // item matches.
  if (err) return {std::nullopt, error_text(err.get())};
  if (!value) return {};
  gsize len = 0;
  const gchar* data = secret_value_get(value.get(), &len);
  // Copying by length keeps embedded zero bytes, and the copy is made before value releases the
  // buffer.
  return {std::string(data, len), std::nullopt};
}

std::optional<std::string> SecretServiceStore::set(const std::string& key, const std::string& value) {
  Schema schema(schema_name_);
  HashPtr attrs = attributes_for(key);
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  std::string label = schema_name_ + " " + key;
  GError* raw = nullptr;
  // An item with the same attributes is updated, so setting a key twice leaves one item.
  gboolean ok = secret_password_storev_binary_sync(schema.get(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.get(), nullptr, &raw);
  ErrorPtr err(raw);
  if (err) return error_text(err.get());
  if (!ok) return "Secret Service error";
  return std::nullopt;
}

std::optional<std::string> SecretServiceStore::remove(const std::string& key) {
  Schema schema(schema_name_);
  HashPtr attrs = attributes_for(key);
  GError* raw = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clearv_sync(schema.get(), attrs.get(), nullptr, &raw);
  ErrorPtr err(raw);
  if (err) return error_text(err.get());
  return std::nullopt;
}

std::shared_ptr<SecretStore> make_secret_store(const config::AppContext& ctx) {
  return std::make_shared<SecretServiceStore>(ctx.config.identifier);
}

}  // namespace velmora::platform
