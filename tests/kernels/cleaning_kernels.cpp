// Checks of the record-splitting kernels on their own, without the interpreter:
// the time order against a plain stable sort on many random layouts (and the
// rows written in that order, also on layouts long enough for threads), the
// splitting of texts into samples and the reading of their numbers, record
// texts repeated onto their rows as Arrow columns, and failures on worker threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernels/records.hpp"
#include "kernels/repeat.hpp"
#include "velmora/kernels/parallel.hpp"

using namespace velmora::cleaning;
using namespace velmora::kernels;

namespace {

int failures = 0;

void check(bool ok, const char* what, int round) {
    if (!ok) {
        ++failures;
        std::printf("FAILED %s (round %d)\n", what, round);
    }
}

std::vector<std::int64_t> stable_sorted_order(const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    const auto key = [&](std::int64_t i) {
        const std::int64_t t = times[static_cast<std::size_t>(i)];
        return t == not_a_time ? std::pair<int, std::int64_t>{1, 0} : std::pair<int, std::int64_t>{0, t};
    };
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return key(a) < key(b); });
    return order;
}

bool ordered_rows_match(const std::vector<std::int64_t>& starts, std::int64_t step, const SplitRecords& rows);

// Records laid out as the database gives them: stations of a day starting
// together, days in or out of order, now and then a late start, a gap or a
// missing start.
void time_order_matches_a_stable_sort() {
    std::mt19937_64 random(12345);
    for (int round = 0; round < 400; ++round) {
        const std::int64_t step = std::vector<std::int64_t>{1, 60, 3600, 7}[random() % 4] * 1000000;
        const std::size_t records = 1 + random() % 30;
        const std::int64_t day = 86400LL * 1000000;
        std::vector<std::string> texts(records);
        std::vector<RecordText> refs(records);
        std::vector<std::int64_t> starts(records);
        for (std::size_t r = 0; r < records; ++r) {
            const std::size_t samples = random() % 6;
            for (std::size_t k = 0; k < samples; ++k) texts[r] += (k ? " " : "") + std::to_string(k);
            refs[r] = (random() % 10 == 0) ? RecordText{} : RecordText{texts[r]};
            const std::int64_t d = static_cast<std::int64_t>(random() % 4);
            starts[r] = 1700000000LL * 1000000 + d * day;
            if (random() % 5 == 0) starts[r] += static_cast<std::int64_t>(random() % 10) * step / 2;
            if (random() % 15 == 0) starts[r] = not_a_time;
            if (round % 3 == 0) starts[r] = 1700000000LL * 1000000 + d * (step * 3);  // dense, overlapping days
        }
        const SplitRecords rows = split_records(refs);
        std::vector<std::int64_t> times;
        check(sample_times(starts, step, rows, times), "times fit", round);
        check(time_order(starts, step, rows, times) == stable_sorted_order(times), "order", round);
        check(ordered_rows_match(starts, step, rows), "rows in time order", round);
    }
}

// time_ordered_rows against sample_times and a stable sort.
bool ordered_rows_match(const std::vector<std::int64_t>& starts, std::int64_t step, const SplitRecords& rows) {
    std::vector<std::int64_t> times;
    sample_times(starts, step, rows, times);
    const std::vector<std::int64_t> order = stable_sorted_order(times);
    TimeOrderedRows ordered;
    if (!time_ordered_rows(starts, step, rows, ordered) || ordered.time.size() != order.size()) return false;
    if (ordered.records.rows() != order.size()) return false;
    const Buffer<std::int64_t> record = ordered.records.record_of_rows();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto from = static_cast<std::size_t>(order[i]);
        const bool same_value = rows.value[from] == ordered.value[i] || (rows.value[from] != rows.value[from] &&
                                                                         ordered.value[i] != ordered.value[i]);
        if (ordered.time[i] != times[from] || record[i] != rows.record[from] || !same_value) return false;
    }
    return true;
}

// Days of many stations, long enough to be written by several threads: all
// records of a day equally long, or not, or one record running into the next day.
void long_layouts_in_time_order() {
    const std::int64_t step = 60'000'000;
    const std::int64_t day = 86'400'000'000;
    for (int layout = 0; layout < 3; ++layout) {
        std::vector<std::string> texts;
        std::vector<std::int64_t> starts;
        for (int r = 0; r < 400; ++r) {
            const int samples = layout == 1 ? 1440 - r % 7 : 1440;
            std::string text;
            for (int k = 0; k < samples; ++k) text += (k ? " " : "") + std::to_string((r * 7 + k) % 1000);
            texts.push_back(text);
            starts.push_back(1'700'000'000'000'000 + (r / 40) * day + (layout == 2 && r == 17 ? day / 2 : 0));
        }
        std::vector<RecordText> refs(texts.begin(), texts.end());
        refs[5] = RecordText{};
        starts[9] = not_a_time;
        check(ordered_rows_match(starts, step, split_records(refs)), "long layout in time order", layout);
    }
    // A time past the int64 range is refused, as sample_times refuses it.
    TimeOrderedRows ordered;
    check(!time_ordered_rows({INT64_MAX - 10}, 1, split_records({RecordText{"1 2 3 4 5 6 7 8 9 10 11 12"}}), ordered),
          "overflow", 0);
}

void texts_split_into_samples() {
    const std::vector<std::string> texts = {" 1.5 2  x ", "", "\xe3\x80\x80" "7" "\xe2\x80\x83", "1\t2"};
    std::vector<RecordText> refs;
    for (const auto& t : texts) refs.emplace_back(t);
    refs.emplace_back();  // a record without text
    const SplitRecords rows = split_records(refs);
    const std::vector<std::int64_t> record = {0, 0, 0, 0, 1, 2, 3, 4};
    const std::vector<std::int32_t> position = {0, 1, 2, 3, 0, 0, 0, -1};
    check(rows.record == record, "records of the rows", 0);
    check(rows.position == position, "positions of the rows", 0);
    check(rows.value[0] == 1.5f && rows.value[1] == 2.0f && rows.value[5] == 7.0f, "values", 0);
    check(rows.value[2] != rows.value[2] && rows.value[3] != rows.value[3] && rows.value[4] != rows.value[4] &&
              rows.value[6] != rows.value[6] && rows.value[7] != rows.value[7],
          "missing values", 0);
}

// Gaps make a column of whole numbers floats, or not; "+"-signed texts are
// read pandas' own way.
void numbers_read_as_pandas_reads_them() {
    const std::vector<RecordText> refs = {RecordText{"36028799166447617 NULL"}, RecordText{}};
    const float direct = static_cast<float>(std::int64_t{36028799166447617});
    const float via_double = static_cast<float>(static_cast<double>(std::int64_t{36028799166447617}));
    check(direct != via_double, "an integer that rounds twice", 0);
    check(split_records(refs, Gaps::keep_integers).value[0] == direct, "gaps keep integers", 0);
    check(split_records(refs, Gaps::make_floats).value[0] == via_double, "gaps make floats", 0);
    const std::vector<RecordText> empty_token = {RecordText{"36028799166447617  1"}};
    check(split_records(empty_token, Gaps::keep_integers).value[0] == via_double, "an empty text makes floats", 0);
    const SplitRecords signed_texts = split_records({RecordText{"+43e\t357"}, RecordText{"+1e\n-2"}});
    check(std::isinf(signed_texts.value[0]) && signed_texts.value[1] == 0.01f, "plus-signed texts", 0);
}

// Parts that throw leave the others to run to their end; the caller gets the
// first failure in part order, and only once every part has stopped.
void failures_reach_the_calling_thread() {
    for (std::size_t parts : {1, 2, 3, 8, 13}) {
        std::atomic<std::size_t> finished = 0;
        std::string caught;
        try {
            in_parallel(parts, [&](std::size_t part) {
                if (part == 0) throw std::bad_alloc();
                if (part % 3 == 1) throw std::runtime_error(std::to_string(part));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
        } catch (const std::bad_alloc&) {
            caught = "bad_alloc";
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        std::size_t failing = 1;
        for (std::size_t part = 1; part < parts; ++part) failing += part % 3 == 1;
        check(caught == "bad_alloc", "first failure in part order", static_cast<int>(parts));
        check(finished == parts - failing, "every other part ran to its end", static_cast<int>(parts));
    }
    std::vector<int> done(6, 0);
    in_parallel(done.size(), [&](std::size_t part) { done[part] = 1; });
    check(std::count(done.begin(), done.end(), 1) == 6, "every part runs once", 0);
}

// One column's repeated texts against the texts of record_of_row, row by row.
bool repeated_as_rows(const RecordTexts& column, std::span<const std::int64_t> record_of_row,
                      const ArrowTexts& out) {
    const std::size_t rows = record_of_row.size();
    bool same = out.rows() == rows && out.offsets[0] == 0;
    std::int64_t nulls = 0;
    std::string expected;
    for (std::size_t i = 0; i < rows && same; ++i) {
        const auto& text = column[static_cast<std::size_t>(record_of_row[i])];
        const bool valid = text.has_value();
        nulls += valid ? 0 : 1;
        if (valid) expected.append(*text);
        same = out.offsets[i + 1] == static_cast<std::int64_t>(expected.size());
        if (out.nulls > 0) {
            const std::uint8_t* bits = out.validity.data();
            same = same && ((bits[i >> 3] >> (i & 7)) & 1) == (valid ? 1 : 0);
        }
    }
    return same && nulls == out.nulls && out.data.size() == expected.size() &&
           std::string(out.data.data(), out.data.size()) == expected;
}

// Record texts repeated onto rows, against a plain row-by-row layout: short
// texts (one wide store each) and long ones, nulls, empty texts, and enough
// rows for several threads, including a count that is no multiple of 8. The
// rows' records given one by one, and as patterns: periods of several
// records repeated (cut between threads), single records repeated, and
// stretches of records that do not repeat.
void texts_repeated_onto_rows() {
    std::mt19937_64 random(11);
    const std::string long_text(40, 'x');
    const std::vector<RecordTexts> columns = {
        {"53001", "53002", "", "abcdefghijklmnop"},               // short, one exactly a slot long
        {"1", std::nullopt, "22", std::nullopt},                   // nulls
        {"4112", long_text, "é", "id"},                            // a long text among short ones
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // nothing but nulls
    };
    std::vector<const RecordTexts*> given;
    for (const RecordTexts& column : columns) given.push_back(&column);
    for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{13}, std::size_t{600001}}) {
        std::vector<std::int64_t> record_of_row(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            // Runs of one record, as the rows of a record often are, and single rows.
            record_of_row[i] = i % 1000 < 500 ? static_cast<std::int64_t>((i / 7) % 4)
                                              : static_cast<std::int64_t>(random() % 4);
        }
        const std::vector<ArrowTexts> repeated = repeat_texts(given, record_of_row);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            check(repeated_as_rows(columns[c], record_of_row, repeated[c]), "repeated texts",
                  static_cast<int>(rows * 10 + c));
        }
    }
    for (int round = 0; round < 12; ++round) {
        RowLayout layout;
        const std::size_t target = round < 6 ? 50 : round < 11 ? 700000 : 2100000;  // up to 8 threads
        while (layout.rows() < target) {
            std::vector<std::int64_t> period(1 + random() % (round % 2 ? 3 : 60));
            for (std::int64_t& record : period) record = static_cast<std::int64_t>(random() % 4);
            layout.add(period, random() % 3 == 0 ? 1 : 1 + random() % (target / 10 + 1));
        }
        const Buffer<std::int64_t> record_of_row = layout.record_of_rows();
        const std::vector<ArrowTexts> repeated = repeat_texts(given, layout);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            check(repeated_as_rows(columns[c], std::span(record_of_row.data(), record_of_row.size()), repeated[c]),
                  "texts repeated by patterns", round * 10 + static_cast<int>(c));
        }
    }
}

}  // namespace

int main() {
    texts_repeated_onto_rows();
    time_order_matches_a_stable_sort();
    texts_split_into_samples();
    long_layouts_in_time_order();
    failures_reach_the_calling_thread();
    numbers_read_as_pandas_reads_them();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
