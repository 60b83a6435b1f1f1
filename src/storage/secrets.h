// Named secrets (OS secret store first, a legacy file of that name in secrets/ still read), the
// secrets directory and the atomic file write that later modules use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "shell/app.h"
#include "storage/files.h"

namespace velmora::storage {

// Managed state holding the process's secret store (the Secret Service on Linux, a
// MemorySecretStore in tests).
struct Secrets {
  std::shared_ptr<platform::SecretStore> store;
};

// <data dir>/secrets, created with mode 0700; nullopt path with an error text on failure.
PathResult secrets_dir(shell::App& app);

// Reads a secret: the store's item, else the legacy file of that name in secrets/.
// A failing store gives the store's error text and no value.
platform::SecretRead secret_read(shell::App& app, const std::string& key);
// Stores a secret in the store and removes a legacy file of that name; error text on failure.
std::optional<std::string> secret_write(shell::App& app, const std::string& key, const std::string& value);
// Removes the store's item and the legacy file; a missing secret is no error.
std::optional<std::string> secret_remove(shell::App& app, const std::string& key);

// Writes data to <target with its extension replaced by .tmp> opened 0600, fsyncs, renames over
// target. On failure the temporary file stays and the target is unchanged; returns the error text.
std::optional<std::string> write_atomic(const std::string& target, std::string_view data);

}  // namespace velmora::storage
