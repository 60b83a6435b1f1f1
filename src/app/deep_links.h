// Deep links opened by the OS or a second launch: forwarded to the windows as deep-link events.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace velmora::app {

// Emits deep-link for each URL in order (as the URL parser writes it back), then brings the
// application to the front once.
void forward_deep_links(shell::App& app, const std::vector<std::string>& urls);
// plugin:deep-link|get_current and the forwarding of opened URLs.
void install_deep_link_plugin(shell::plugins::Table& plugin);

}  // namespace velmora::app
