/*
 * Hooks the media module into the application by filling the command table with its four command
 * groups and adding its scheme handler to the shell builder.
 */
#include "media/commands.h"

#include "media/downloads.h"
#include "media/mediacache.h"
#include "media/scheme.h"
#include "media/uploads.h"

namespace velmora::media {

void register_media_commands(app::Dispatcher& d) {
  register_media_stream_commands(d);
  register_media_cache_commands(d);
  register_download_commands(d);
  register_upload_commands(d);
}

void register_media_scheme(shell::Builder& b) {
  b.schemes.emplace_back(kMediaScheme, media_scheme_handler);
}

}  // namespace velmora::media
