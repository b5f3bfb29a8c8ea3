// Large buffers left uninitialised, so that the threads that fill them are
// the first to touch their pages.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velmora::kernels {

// Large buffers start on a huge-page boundary, so that their first writes
// fault a page of 2 MiB at a time, not 4 KiB.
inline constexpr std::size_t huge_page = 2u << 20;

// Bytes obtained with malloc (large ones on huge pages where the system
// offers them), never zero-filled.
struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};
using Bytes = std::unique_ptr<char, FreeBytes>;

// `size` bytes (at least one); throws std::bad_alloc when there is no room.
inline Bytes allocate_bytes(std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    void* bytes = nullptr;
    if (size >= 2 * huge_page) {
        const std::size_t whole = (size + huge_page - 1) / huge_page * huge_page;
        bytes = std::aligned_alloc(huge_page, whole);
        if (bytes != nullptr) madvise(bytes, whole, MADV_HUGEPAGE);  // a hint: refused, it costs nothing
    } else {
        bytes = std::malloc(size);
    }
    if (bytes == nullptr) throw std::bad_alloc();
    return Bytes(static_cast<char*>(bytes));
}

// An array of values left uninitialised (on huge pages when large), so that
// the threads that fill it are the first to touch its pages.
template <typename T>
class Buffer {
public:
    using value_type = T;

    Buffer() = default;
    explicit Buffer(std::size_t size) : data_(size > 0 ? allocate_bytes(size * sizeof(T)) : nullptr), size_(size) {}

    T* data() { return reinterpret_cast<T*>(data_.get()); }
    const T* data() const { return reinterpret_cast<const T*>(data_.get()); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

private:
    Bytes data_;
    std::size_t size_ = 0;
};

// An allocator of such memory whose elements start uninitialised where
// they are made without a value (vector::resize): the writer touches them first.
template <typename T>
struct UninitialisedAllocator {
    using value_type = T;
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}

    T* allocate(std::size_t n) { return reinterpret_cast<T*>(allocate_bytes(n * sizeof(T)).release()); }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const UninitialisedAllocator<U>&) const {
        return true;
    }
};

// A column of values in such memory.
template <typename T>
using Column = std::vector<T, UninitialisedAllocator<T>>;

// Whether a column holds the values of a vector.
template <typename T>
bool operator==(const Column<T>& column, const std::vector<T>& values) {
    return column.size() == values.size() && std::equal(column.begin(), column.end(), values.begin());
}

}  // namespace velmora::kernels
