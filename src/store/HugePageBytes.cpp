#include "HugePageBytes.h"

#include <sys/mman.h>
#include <cstdint>
#include <new>
#include <utility>

namespace sirano {

void HugePageBytes::Unmap::operator()(void* map) const {
    ::munmap(map, length);
}

HugePageBytes::HugePageBytes(std::size_t capacity) {
    if (capacity == 0)
        return;
    // Started at a huge page's edge and, from 2 MiB, as long as whole huge pages, so that none
    // of it is left to small ones; what the last one holds beyond the bytes is only room, given
    // back with the rest when dropped.
    constexpr std::size_t kHugePage = 2 << 20;
    if (capacity >= kHugePage)
        capacity = (capacity + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t length = capacity + kHugePage;
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    map_ = std::unique_ptr<void, Unmap>(map, Unmap{length});
    const auto address = reinterpret_cast<std::uintptr_t>(map);
    start_ = reinterpret_cast<char*>((address + kHugePage - 1) & ~(kHugePage - 1));
    capacity_ = capacity;
    ::madvise(start_, capacity, MADV_HUGEPAGE);  // only advice: without it, small pages
}

HugePageBytes::HugePageBytes(HugePageBytes&& other) noexcept
    : map_(std::move(other.map_)),
      start_(std::exchange(other.start_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

HugePageBytes& HugePageBytes::operator=(HugePageBytes&& other) noexcept {
    map_ = std::move(other.map_);
    start_ = std::exchange(other.start_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

}  // namespace sirano
