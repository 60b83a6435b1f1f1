// The OS secret store: named secrets (the session record, the message cache's key). On Linux the
// Secret Service through libsecret; tests use the in-memory store with error injection.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform {

struct SecretRead {
  std::optional<std::string> value;  // none: no such secret
  std::optional<std::string> error;  // the store failed (locked, unreachable); value is then none
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretRead get(const std::string& key) = 0;
  // Return an error text when the store fails.
  virtual std::optional<std::string> set(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> remove(const std::string& key) = 0;
};

// Test double: a map, with an injectable failure text for each operation.
class MemorySecretStore : public SecretStore {
 public:
  SecretRead get(const std::string& key) override {
    std::lock_guard lk(mu_);
    if (fail_get) return {std::nullopt, fail_get};
    auto it = items.find(key);
    if (it == items.end()) return {};
    return {it->second, std::nullopt};
  }
  std::optional<std::string> set(const std::string& key, const std::string& value) override {
    std::lock_guard lk(mu_);
    if (fail_set) return fail_set;
    items[key] = value;
    return std::nullopt;
  }
  std::optional<std::string> remove(const std::string& key) override {
    std::lock_guard lk(mu_);
    if (fail_remove) return fail_remove;
    items.erase(key);
    return std::nullopt;
  }

  std::map<std::string, std::string> items;
  std::optional<std::string> fail_get, fail_set, fail_remove;

 private:
  std::mutex mu_;
};

}  // namespace velmora::platform
