/*
 * Answers idle_ms from the process's idle service; a missing service and a failed reading both
 * become error replies, never a made-up number.
 */
#include "desktop/idle.h"

#include "desktop/services.h"

namespace velmora::desktop {

using app::CommandCtx;
using app::Reply;

void register_idle_commands(app::Dispatcher& d) {
  d.add_sync("idle_ms", [](CommandCtx& c) {
    auto& idle = services(c.app).idle;
    if (!idle) return Reply::error("bo\u015fta kalma s\u00fcresi okunam\u0131yor");
    std::string err;
    auto ms = idle->idle_ms(err);
    if (!ms) return Reply::error(err);
    return Reply::json(*ms);
  });
}

}  // namespace velmora::desktop
