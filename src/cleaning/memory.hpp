// Large buffers left uninitialised, so that the threads that fill them are
// the first to touch their pages.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace velmora::cleaning {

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

}  // namespace velmora::cleaning
