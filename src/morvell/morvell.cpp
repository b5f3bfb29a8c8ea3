// velmora.morvell: the chart style every chart of the package rests on.
//
// Importing it writes the package's style into Matplotlib's process-wide
// configuration and makes the five shared font settings. Its functions give
// the statistics behind the mean and limit lines, the figures folder, a time
// step as a frequency text, and a series put on a regular time grid.
#include "velmora/bindings.hpp"

#include <utility>

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;

// The decimal text of int(value) followed by the unit. int() always gives a
// plain integer, also for a subclass of int such as a bool.
py::object whole_units(const py::object& value, const char* unit) {
    // For example, 45.7 seconds becomes 45 and then the text "45s"; a negative value is truncated
    // toward zero the same way.
    return py::str(vb::steal(PyNumber_Long(value.ptr()))) + py::str(unit);
}

// The folder is made relative to the current working directory, which is logged first. If anything
// named "figures" already exists, even a plain file, nothing is created.
py::object create_figures_folder(Call& call) {
    py::object os = call.global("os");
    call.global("logger").attr("info")(vb::join_text({"Current working directory: "_s, os.attr("getcwd")()}));
    if (!vb::truthy(os.attr("path").attr("exists")("figures"))) {
        os.attr("makedirs")("figures");
        call.global("logger").attr("info")("Created figures folder");
    }
    return py::none();
}

// Each reduction is looked up by name on the selected column, so pandas defaults apply; std is the
// sample deviation. Example: mean 10, std 2 and multiplier 2.0 give limits 6 and 14.
py::object calculate_stats(Call& call) {
    py::dict stats;
    py::object values = vb::borrowed(call["df"])[call["column"]];
    for (const char* reduction : {"mean", "median", "std", "min", "max"}) {
        stats[reduction] = values.attr(reduction)();
    }
    py::object multiplier = vb::borrowed(call["multiplier"]);
    py::object mean = stats["mean"];
    py::object std = stats["std"];
    stats["lower_limit"] = mean - multiplier * std;
    stats["upper_limit"] = mean + multiplier * std;
    return stats;
}

// Thresholds are checked in rising order, so each step uses the largest unit below it. Examples:
// 30 s gives "30s", 90 s gives 90 // 60 = 1 and "1min", 7200 s gives "2h", and one day or more
// always gives "1D".
py::object get_freq_str(Call& call) {
    py::object seconds = vb::borrowed(call["timedelta"]).attr("total_seconds")();
    if (seconds < py::int_(60)) return whole_units(seconds, "s");
    if (seconds < py::int_(3600)) return whole_units(vb::floor_divide(seconds, py::int_(60)), "min");
    if (seconds < py::int_(86400)) return whole_units(vb::floor_divide(seconds, py::int_(3600)), "h");
    return py::str("1D");
}

// Keys are two-character texts because frequency_of_rate zero-pads the ID before the lookup.
// Values are pandas frequency aliases that date_range accepts.
py::dict rate_id_frequencies() {
    py::dict id_to_freq;
    id_to_freq["02"] = "s";
    id_to_freq["01"] = "min";
    id_to_freq["60"] = "h";
    id_to_freq["90"] = "D";
    return id_to_freq;
}

// The frequency named by the first row's SAMPLERATE, or None.
py::object frequency_of_rate(const Call& call, const py::object& df, const py::dict& id_to_freq) {
    if (!vb::contains(df.attr("columns"), py::str("SAMPLERATE"))) return py::none();
    py::object rate_val = df["SAMPLERATE"].attr("iloc")[py::int_(0)];
    if (vb::truthy(call.global("pd").attr("isna")(rate_val))) return py::none();
    // The rate is normalised to match the table's keys. For example, a float 1.0 becomes "1.0",
    // then "1", then "01", which maps to "min". An ID missing from the table makes get return
    // None, and the caller then falls back.
    py::object rate_id = py::str(rate_val).attr("strip")().attr("split")(".")[py::int_(0)].attr("zfill")(2);
    return id_to_freq.attr("get")(rate_id);
}

// The grid frequency comes first from SAMPLERATE and otherwise from the observed gaps. The grid
// runs from the earliest to the latest timestamp. Rows whose time is not on the grid are dropped,
// and grid points with no row become NaN rows.
py::object reindex_df_by_interval(Call& call) {
    py::object df = vb::borrowed(call["df"]);
    py::dict id_to_freq = rate_id_frequencies();
    py::object my_freq = frequency_of_rate(call, df, id_to_freq);
    py::object index = df.attr("index");
    if (my_freq.is_none()) {
        call.global("logger").attr("debug")("SAMPLERATE 列缺失或 ID 未识别，回退到动态计算频率");
        py::object time_diffs = index.attr("to_series")().attr("diff")().attr("dropna")();
        // A single timestamp has no gaps, so the grid falls back to one minute.
        if (vb::truthy(time_diffs.attr("empty"))) {
            my_freq = py::str("min");
        } else {
            // idxmax picks the most frequent gap between neighbouring timestamps. The call goes
            // through the module's own get_freq_str binding rather than the C++ function.
            py::object interval_counts = time_diffs.attr("value_counts")();
            my_freq = call.global("get_freq_str")(interval_counts.attr("idxmax")());
        }
    }
    py::object new_index = call.global("pd").attr("date_range")(
        "start"_a = index.attr("min")(), "end"_a = index.attr("max")(), "freq"_a = my_freq);
    return df.attr("reindex")(new_index);
}

// rcParams is process-wide, so these settings reach every later Matplotlib figure, not only this
// package's. The font.serif list is tried in order, and serif is the last fallback.
void write_chart_style(const py::module_& m) {
    py::list serif;
    for (const char* family : {"STSong", "SimSun", "DengXian", "Times New Roman", "serif"}) {
        serif.append(family);
    }
    const std::pair<const char*, py::object> entries[] = {
        {"axes.unicode_minus", py::bool_(false)},
        {"axes.spines.top", py::bool_(false)},
        {"svg.fonttype", py::str("none")},
        {"axes.spines.right", py::bool_(false)},
        {"xtick.direction", py::str("out")},
        {"ytick.direction", py::str("out")},
        {"font.family", py::str("serif")},
        {"font.serif", serif},
        {"font.size", py::int_(12)},
        {"mathtext.fontset", py::str("stix")},
        {"pdf.fonttype", py::int_(42)},
        {"axes.xmargin", py::float_(0.01)},
    };
    for (const auto& [key, value] : entries) {
        py::object rc_params = m.attr("matplotlib").attr("rcParams");
        rc_params[key] = value;
    }
}

py::dict font(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict settings;
    for (const auto& [key, value] : entries) settings[key] = value;
    return settings;
}

// The dicts are stored as module attributes and handed out as the same objects. A caller that
// mutates one changes it for every later user.
void make_fonts(py::module_& m) {
    const py::str song("STSong");
    const py::str black("black");
    const py::str normal("normal");
    m.attr("font_title") = font({{"family", song}, {"color", black}, {"weight", normal}, {"size", py::int_(11)}});
    m.attr("font_xlabel") = font({{"family", song}, {"weight", normal}, {"size", py::int_(11)}});
    m.attr("font_unit") = font({{"family", song}, {"weight", normal}, {"size", py::int_(11)}});
    m.attr("font_suptitle") =
        font({{"family", py::str("SimHei")}, {"color", black}, {"weight", normal}, {"size", py::int_(16)}});
    m.attr("legend_font") = font({{"family", song}, {"size", py::int_(9)}});
}

constexpr const char* calculate_stats_doc =
    "\n"
    "    计算统计信息，包括均值、标准差和上下限\n"
    "\n"
    "    参数:\n"
    "    df: 包含观测值的 DataFrame\n"
    "    column: 要分析的列名\n"
    "    multiplier: 用于计算上下限的倍数\n"
    "\n"
    "    返回:\n"
    "    dict: 包含统计信息的字典\n"
    "    ";

constexpr const char* get_freq_str_doc =
    "\n"
    "    根据时间差异的大小返回合适的频率字符串。\n"
    "    (保留此函数以备不时之需, 但主要重索引逻辑已改为 ID 驱动)\n"
    "    ";

constexpr const char* reindex_doc =
    "\n"
    "    根据 DataFrame 中的 SAMPLERATE 列(ID)进行重新索引。\n"
    "    如果 SAMPLERATE 不存在，则回退到基于时间戳间隔计算。\n"
    "\n"
    "    参数:\n"
    "    df (pd.DataFrame): 具有时间戳索引的 DataFrame\n"
    "\n"
    "    返回:\n"
    "    pd.DataFrame: 重新索引后的 DataFrame\n"
    "    ";

}  // namespace

VELMORA_MODULE(morvell, m) {
    m.attr("os") = py::module_::import("os");
    m.attr("matplotlib") = py::module_::import("matplotlib");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("logger") = vb::import_sibling(m, "jarnell").attr("plotting_logger");

    // The style is written at import time, so it overrides any earlier values the caller set for
    // these keys. The logger is bound before the functions that log.
    write_chart_style(m);
    make_fonts(m);

    vb::def(m, "create_figures_folder", create_figures_folder, {}, "创建保存图像的文件夹");
    vb::def(m, "calculate_stats", calculate_stats,
            {vb::arg("df"), vb::arg("column", py::str("OBSVALUE")), vb::arg("multiplier", py::float_(2.0))},
            calculate_stats_doc);
    vb::def(m, "get_freq_str", get_freq_str, {vb::arg("timedelta")}, get_freq_str_doc);
    vb::def(m, "reindex_df_by_interval", reindex_df_by_interval, {vb::arg("df")}, reindex_doc);
}
