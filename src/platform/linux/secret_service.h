// Named secrets in the freedesktop Secret Service (through libsecret): one item per key in the
// default collection, under a schema named after the application identifier.
#pragma once

#include <string>

#include "platform/secret_store.h"

namespace velmora::platform {

class SecretServiceStore : public SecretStore {
 public:
  // schema_name: the application identifier, e.g. "com.dorvane.velmora.desktop".
  explicit SecretServiceStore(std::string schema_name);

  SecretRead get(const std::string& key) override;
  std::optional<std::string> set(const std::string& key, const std::string& value) override;
  std::optional<std::string> remove(const std::string& key) override;

  // The item attribute that carries the key.
  static constexpr const char* kKeyAttribute = "key";

 private:
  std::string schema_name_;
};

}  // namespace velmora::platform
