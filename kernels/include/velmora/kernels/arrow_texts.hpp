// A column of texts laid out as an Arrow large-string array, built by a
// kernel in memory the module owns until it hands the column over (the
// bindings' arrow_string_array): row i is data[offsets[i], offsets[i + 1]),
// null where its validity bit is clear. The buffers are columns of memory
// left uninitialised (on huge pages when large), so that the threads that
// fill them are the first to touch their pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/kernels/memory.hpp"

namespace velmora::kernels {

struct ArrowTexts {
    // Room for data from the start: Arrow wants a data buffer where every
    // text is empty too.
    ArrowTexts() { data.reserve(1); }

    Column<std::int64_t> offsets{0};  // rows + 1, from 0
    Column<char> data;                // the texts one after another
    Column<std::uint8_t> validity;    // one bit per row, least significant first; empty: no row is null
    std::int64_t nulls = 0;

    std::size_t rows() const { return offsets.size() - 1; }
    std::string_view text(std::size_t row) const {
        return {data.data() + offsets[row], static_cast<std::size_t>(offsets[row + 1] - offsets[row])};
    }
    bool valid(std::size_t row) const { return validity.empty() || ((validity[row >> 3] >> (row & 7)) & 1) != 0; }

    // The bytes of validity bits of `rows` rows.
    static std::size_t validity_bytes(std::size_t rows) { return (rows + 7) / 8; }
};

}  // namespace velmora::kernels
