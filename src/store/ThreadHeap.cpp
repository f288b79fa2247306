#include "ThreadHeap.h"

#include "HugePageBytes.h"

#include <sys/mman.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older kernels refuse it, which only leaves small pages
#endif

namespace sirano {

void growThreadHeap(std::size_t bytes) {
    // Below glibc's threshold for a mapping of their own (128 KiB), so taken from the heap; freed
    // in the order taken, they join into one free block that keeps the room.
    constexpr std::size_t kBlock = 120 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (std::size_t n = 0; n < bytes; n += kBlock) {
        // Memory refused is only room not made: the table's own allocations then say it.
        if (void* block = std::malloc(kBlock))
            blocks.push_back(block);
    }
    if (blocks.empty())
        return;
    const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
    const auto from = reinterpret_cast<std::uintptr_t>(*low);
    const auto to = reinterpret_cast<std::uintptr_t>(*high) + kBlock;
    for (void* block : blocks)
        std::free(block);

    // Each 4 KiB page of the room would otherwise be one page fault as it is first used, which
    // on a virtual machine costs about as much as filling the page with the table. The room's
    // whole 2 MiB stretches are made huge pages at once instead: a stretch may begin up to
    // 64 KiB before the room, in memory the heap already uses (its own start).
    constexpr std::uintptr_t kBefore = 64 * 1024;
    for (std::uintptr_t stretch = from & ~(kHugePageSize - 1); stretch + kHugePageSize <= to;
         stretch += kHugePageSize) {
        if (stretch + kBefore >= from)
            ::madvise(reinterpret_cast<void*>(stretch), kHugePageSize, MADV_COLLAPSE);
    }
}

}  // namespace sirano
