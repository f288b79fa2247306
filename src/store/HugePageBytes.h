// Megabytes written once and dropped soon after: a data file's bytes as read or as written.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <memory>

namespace sirano {

// A huge page on x86-64 (and the size the kernel's transparent huge pages take elsewhere too).
inline constexpr std::size_t kHugePageSize = 2 << 20;

// Memory mapped apart from the heap, in huge pages where the system offers them: filling fresh
// memory 4 KiB at a time takes a page fault for each, which on a virtual machine costs more than
// the filling (8 MiB: about 27 ms in small pages, under 1 ms in huge ones, on the machines we
// measured). Given back to the system at once when dropped, so it never stays in the heap.
class HugePageBytes {
public:
    HugePageBytes() = default;
    // Room for capacity bytes, none of them used yet. Throws std::bad_alloc.
    explicit HugePageBytes(std::size_t capacity);
    HugePageBytes(HugePageBytes&& other) noexcept;
    HugePageBytes& operator=(HugePageBytes&& other) noexcept;

    char* data() { return start_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    void setSize(std::size_t size) { size_ = size; }
    QByteArrayView view() const { return {start_, static_cast<qsizetype>(size_)}; }
    // Without a copy: valid while this lives.
    QByteArray rawData() const {
        return QByteArray::fromRawData(start_, static_cast<qsizetype>(size_));
    }

private:
    struct Unmap {
        std::size_t length;
        void operator()(void* map) const;
    };
    std::unique_ptr<void, Unmap> map_;
    char* start_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace sirano
