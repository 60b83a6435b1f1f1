// The user's idle time as the front end asks for it (the app lock's idle rule).
#pragma once

#include "app/dispatcher.h"

namespace velmora::desktop {

void register_idle_commands(app::Dispatcher& d);

}  // namespace velmora::desktop
