// The media module's commands and scheme, for the builder and the command table.
#pragma once

#include "shell/builder.h"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::media {

void register_media_commands(app::Dispatcher& d);
// Adds the velmora-media scheme to the builder.
void register_media_scheme(shell::Builder& b);

}  // namespace velmora::media
