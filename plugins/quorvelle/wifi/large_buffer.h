#pragma once
// Room for a whole file received into memory. Filling fresh memory costs a page fault per page
// touched, which adds up for tens of megabytes (markedly so in virtual machines); a large
// reservation is therefore offered huge pages where the system allows them on request. Memory
// is still committed only as the bytes arrive.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavio::quorvelle::wifi {

// Reservations at least this large ask for huge pages.
inline constexpr std::size_t kHugePageReservation = std::size_t{4} << 20;

// Reserves room for `bytes` in `buffer` (as vector::reserve). The huge-page request is a hint:
// where it is refused the buffer works as usual.
void reserve_large_buffer(std::vector<std::uint8_t>& buffer, std::size_t bytes);

}  // namespace tavio::quorvelle::wifi
