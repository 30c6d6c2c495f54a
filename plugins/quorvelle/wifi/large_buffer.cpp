#include "plugins/quorvelle/wifi/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tavio::quorvelle::wifi {

void reserve_large_buffer(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  buffer.reserve(bytes);
  if (buffer.capacity() < kHugePageReservation) return;
  // Only whole pages inside the allocation are advised.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const auto first = (start + page - 1) / page * page;
  const auto last = (start + buffer.capacity()) / page * page;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tavio::quorvelle::wifi
