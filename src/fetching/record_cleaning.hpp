// The record table's cleaning between the read and the split: gzip-packed
// values unpacked and whole-day gap markers expanded, each a native pass
// over a column (kernels/unpacking.hpp), the columns handed back to pandas.
#pragma once

#include <string>

#include "fetching.hpp"

namespace velmora::fetching {

class GapText {
public:
    // The null text of a day of `samples` samples.
    explicit GapText(std::int64_t samples);
    const std::string& text() const { return text_; }
    // The null text as one interpreter text, made at the first use and shared.
    py::object object();

private:
    std::string text_;
    py::object object_;
};

// The gzip module as the module bound it, with its decompress (see
// unpack_observations).
extern bind::Original original_gzip;

// Replaces OBSVALUE by the unpacked texts of its gzip-packed values (a missing
// value gives empty text), every marker expanded: one Arrow text column over
// the packer's buffer where pandas stores texts in Arrow, else a column of
// texts made from the list of them. A value the packer cannot read goes the
// interpreter's way (the module's gzip), which raises its error. Once a
// caller has rebound the module's gzip (or that module's decompress), every
// value goes that way, through the rebound decompress.
void unpack_observations(const Call& call, py::handle df, GapText& gap);

// Replaces every marker inside the text cells of every column (the one named
// `done` excepted, when given) by the null text; other cells stay as they are.
void expand_gap_markers(py::handle df, GapText& gap, const char* done);

}  // namespace velmora::fetching
