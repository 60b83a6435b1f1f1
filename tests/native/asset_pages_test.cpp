// The compressed pages of served assets handed back to the kernel: gone from the process, read
// back unchanged, and never touched where the table does not live in the executable.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "config/assets.h"
#include "shell/gtk/asset_pages.h"
#include "support/test_app.h"

using namespace velmora;

namespace {

// Pages of [p, p + n) mapped into this process, from the present bit of /proc/self/pagemap.
std::size_t present_pages(const void* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = reinterpret_cast<std::uintptr_t>(p) / page;
  auto last = (reinterpret_cast<std::uintptr_t>(p) + n - 1) / page;
  int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t present = 0;
  for (auto i = first; i <= last; ++i) {
    std::uint64_t entry = 0;
    if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(i * sizeof entry)) == sizeof entry && (entry >> 63))
      ++present;
  }
  ::close(fd);
  return present;
}

TEST(AssetPages, ServedEntryLeavesTheProcessAndReadsBackUnchanged) {
  auto table = config::embedded_assets();
  ASSERT_GT(table.size(), 0u);
  auto largest = *std::max_element(table.entries().begin(), table.entries().end(),
                                   [](const auto& a, const auto& b) { return a.size < b.size; });
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GT(largest.size, 4 * page) << "the largest asset spans too few pages to show anything";
  auto before = table.get(largest.key);  // reads every page of it
  ASSERT_TRUE(before.has_value());
  ASSERT_GT(present_pages(largest.data, largest.size), 2u);

  shell::gtk::release_compressed_pages(table, largest.key);
  // Only the partly covered first and last pages may stay: they hold other constants too.
  EXPECT_LE(present_pages(largest.data, largest.size), 2u);
  EXPECT_EQ(table.get(largest.key), before);
  EXPECT_EQ(config::serve_asset(table, largest.key).bytes, *before);
}

TEST(AssetPages, TableOutsideTheExecutableIsLeftAlone) {
  // Incompressible content, so the compressed bytes cover many whole pages of heap memory.
  std::string content(64 * 1024, '\0');
  std::uint32_t x = 12345;
  for (auto& c : content) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  auto ctx = test::context_with_assets({{"/index.html", "<page>"}, {"/assets/big.js", content}});
  const config::AssetEntry* entry = nullptr;
  for (const auto& e : ctx.assets.entries())
    if (e.key == "/assets/big.js") entry = &e;
  ASSERT_NE(entry, nullptr);
  std::vector<std::uint8_t> copy(entry->data, entry->data + entry->size);

  for (const char* key : {"/assets/big.js", "/index.html", "/assets/not-there.js"})
    shell::gtk::release_compressed_pages(ctx.assets, key);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), entry->data));
  auto served = config::serve_asset(ctx.assets, "/assets/big.js");
  EXPECT_EQ(std::string(served.bytes.begin(), served.bytes.end()), content);
}

}  // namespace
