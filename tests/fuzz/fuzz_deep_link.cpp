// The deep-link parser: any text handed over by the OS or a second launch, with embedded NULs
// and bytes that are not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto link = velmora::app::normalized_deep_link(text);
  // What the parser writes back it reads again.
  if (link && !velmora::app::normalized_deep_link(*link)) std::abort();
  return 0;
}
