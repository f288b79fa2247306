// Room for what a thread of ours is about to allocate, made at once.
#pragma once

#include <cstddef>

namespace sirano {

// glibc gives each further thread a heap of its own and grows it only as far as each allocation
// needs, one system call (mprotect) at a time: reading a full table made about 500 of them, and
// each holds up the other threads' own changes to the memory map (Qt loading its plugins during
// the start). Called first on such a thread, it grows that heap by about bytes at once, and makes
// the whole 2 MiB stretches of that room huge pages. Only advice: any other allocator just
// allocates and frees, and a kernel without huge pages leaves small ones.
void growThreadHeap(std::size_t bytes);

}  // namespace sirano
