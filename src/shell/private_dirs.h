// Folders private to the user: the data and cache folders and everything in them.
#pragma once

#include <optional>
#include <string>

namespace velmora::shell {

// Creates path and its missing parents with mode 0700, sets path itself to 0700 and takes the
// group and other bits off everything already below it (folders become 0700); symbolic links
// are left alone and not followed. The text of the first failure, or nullopt.
std::optional<std::string> make_private_dir(const std::string& path);

}  // namespace velmora::shell
