#include "ThreadHeap.h"

#include <cstdlib>
#include <vector>

namespace sirano {

void growThreadHeap(std::size_t bytes) {
    // Below glibc's threshold for a mapping of their own (128 KiB), so taken from the heap; freed
    // in the order taken, they join into one free block that keeps the room.
    constexpr std::size_t kBlock = 120 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kBlock + 1);
    for (std::size_t n = 0; n < bytes; n += kBlock)
        blocks.push_back(std::malloc(kBlock));
    for (void* block : blocks)
        std::free(block);
}

}  // namespace sirano
