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
    if (capacity >= kHugePageSize)
        capacity = (capacity + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const std::size_t length = capacity + kHugePageSize;
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    map_ = std::unique_ptr<void, Unmap>(map, Unmap{length});
    const auto address = reinterpret_cast<std::uintptr_t>(map);
    start_ = reinterpret_cast<char*>((address + kHugePageSize - 1) & ~(kHugePageSize - 1));
    capacity_ = capacity;
    // Every page is first touched here, from the program itself. A page fault taken inside a
    // system call (read() filling the buffer) holds the process's memory-map lock while the page
    // is cleared, 2 MiB at a time, and every other thread's mmap() waits on it meanwhile: Qt's
    // start beside the read-ahead of a full table waited up to 20 ms. A fault taken by the
    // program holds only the mapping's own lock, except the mapping's very first, which is
    // therefore a small page beyond the huge ones.
    volatile char* const last = static_cast<char*>(map) + length - 1;
    *last = 0;
    ::madvise(start_, capacity, MADV_HUGEPAGE);  // only advice: without it, small pages
    const std::size_t step = capacity >= kHugePageSize ? kHugePageSize : 4096;
    for (std::size_t at = 0; at < capacity; at += step)
        static_cast<volatile char*>(start_)[at] = 0;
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
