// Factories of the OS services for the platform the executable is built for.
#pragma once

#include <memory>

#include "config/app_config.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/secret_store.h"

namespace velmora::platform {

std::shared_ptr<SecretStore> make_secret_store(const config::AppContext& ctx);
Desktop make_desktop(const config::AppContext& ctx);
Capture make_capture();

}  // namespace velmora::platform
