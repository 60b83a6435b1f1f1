// Until the Secret Service store is linked in, secrets stay in memory for the process's life.
#include "platform/platform.h"

namespace velmora::platform {

std::shared_ptr<SecretStore> make_secret_store(const config::AppContext&) {
  return std::make_shared<MemorySecretStore>();
}

}  // namespace velmora::platform
