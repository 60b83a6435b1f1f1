#include "shell/gtk/asset_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora::shell::gtk {

namespace {

struct Span {
  std::uintptr_t begin, end;
};

// The executable's read-only segments (text and constant data), where the generated table's bytes
// are linked. Writable segments, RELRO among them, are left out: their pages hold relocations.
const std::vector<Span>& executable_read_only_segments() {
  static const std::vector<Span> spans = [] {
    std::vector<Span> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto* spans = static_cast<std::vector<Span>*>(data);
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W))
              spans->push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
          }
          return 1;  // the first object listed is the executable
        },
        &out);
    return out;
  }();
  return spans;
}

}  // namespace

void release_compressed_pages(const config::AssetTable& table, std::string_view key) {
  const auto& entries = table.entries();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const config::AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = reinterpret_cast<std::uintptr_t>(it->data);
  auto last = first + it->size;
  std::uintptr_t begin = (first + page - 1) / page * page;
  std::uintptr_t end = last / page * page;
  if (end <= begin) return;
  for (const auto& s : executable_read_only_segments())
    if (first >= s.begin && last <= s.end) {
      // A private, never written file mapping: dropped pages read back from the file as they were.
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
      return;
    }
}

}  // namespace velmora::shell::gtk
