// velmora.EQT: reading EQT earthquake catalogues and filtering them by
// epicentral distance and magnitude around a station.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernels/catalogue.hpp"
#include "kernels/distances.hpp"
#include "velmora/arrays.hpp"
#include "velmora/bindings.hpp"
#include "velmora/kernels/time_units.hpp"

namespace py = pybind11;
using namespace pybind11::literals;
using velmora::bind::Call;

namespace {

namespace vb = velmora::bind;
namespace eqt = velmora::eqt;
namespace kn = velmora::kernels;
using vb::compare;
using vb::contains;
using vb::is_instance;

constexpr const char* date_format = "%Y%m%d%H%M%S";
constexpr double infinity = std::numeric_limits<double>::infinity();

// geopy's geodesic as the module bound it: the native distances stand in for
// it while the module attribute is still this object.
vb::Original original_geodesic;

// ---------------------------------------------------------------------------
// read_EQT

// The catalogue text as UTF-8, and the object that holds its bytes.
struct CatalogueText {
    py::object owner;
    std::string_view utf8;
};

CatalogueText utf8_of(py::object text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {std::move(text), std::string_view(data, static_cast<std::size_t>(size))};
}

// Reads the open file from where it stands to its end and cuts it into
// `catalogue`. A file decoded as strict UTF-8 is read as bytes and checked
// here; any other file, or bytes the check refuses, is read line by line by
// the file object itself (back from where it stood), which raises its own
// decoding error.
CatalogueText read_text(py::object file, eqt::Catalogue& catalogue) {
    py::object text_io = py::module_::import("io").attr("TextIOWrapper");
    if (Py_TYPE(file.ptr()) == reinterpret_cast<PyTypeObject*>(text_io.ptr()) &&
        vb::equals(py::module_::import("codecs").attr("lookup")(file.attr("encoding")).attr("name"), "utf-8") &&
        vb::equals(file.attr("errors"), "strict") && vb::truthy(file.attr("seekable")())) {
        // Not always the start: open() takes a file descriptor as it stands.
        py::object position = file.attr("tell")();
        py::object data = file.attr("buffer").attr("read")();
        if (PyBytes_CheckExact(data.ptr())) {
            CatalogueText text{data, std::string_view(PyBytes_AS_STRING(data.ptr()),
                                                      static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())))};
            if (eqt::read_catalogue(text.utf8, catalogue)) return text;
        }
        file.attr("seek")(position);
    }
    CatalogueText text = utf8_of(py::str("").attr("join")(file));
    if (!eqt::read_catalogue(text.utf8, catalogue)) {
        throw std::logic_error("the interpreter's UTF-8 form of the text did not read as UTF-8");
    }
    return text;
}

py::object text_at(const CatalogueText& text, const eqt::Deferred& field) {
    return vb::steal(PyUnicode_DecodeUTF8(text.utf8.data() + field.begin,
                                      static_cast<Py_ssize_t>(field.end - field.begin), "strict"));
}

// The interpreter's float() of each deferred number; NaN where it refuses the text.
void convert_deferred_numbers(const CatalogueText& text, eqt::Catalogue& catalogue) {
    std::vector<double>* columns[3] = {&catalogue.lon, &catalogue.lat, &catalogue.magnitude};
    for (const eqt::Deferred& field : catalogue.numbers) {
        PyObject* value = PyFloat_FromString(text_at(text, field).ptr());
        double number = std::numeric_limits<double>::quiet_NaN();
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
            PyErr_Clear();
        } else {
            number = PyFloat_AS_DOUBLE(value);
            Py_DECREF(value);
        }
        (*columns[field.column])[field.row] = number;
    }
}

// pandas' to_datetime of date texts, as the table's conversion calls it.
py::object pandas_dates(const Call& call, py::list texts) {
    py::object pd = call.global("pd");
    return pd.attr("to_datetime")(pd.attr("Series")(texts), "format"_a = date_format, "errors"_a = "coerce");
}

// The event times: the native ones, with pandas reading the deferred texts.
// The unit is the one pandas gives the whole column: the finest unit of any
// date it reads, seconds when it reads none.
py::object event_times(const Call& call, const CatalogueText& text, eqt::Catalogue& catalogue) {
    py::object pd = call.global("pd");
    if (catalogue.dates.size() == catalogue.rows) {  // no date read natively: pandas reads them all
        py::list texts;
        for (const eqt::Deferred& field : catalogue.dates) texts.append(text_at(text, field));
        return pandas_dates(call, texts).attr("to_numpy")();
    }
    std::string unit = "us";
    if (!catalogue.dates.empty()) {
        py::list texts;
        for (const eqt::Deferred& field : catalogue.dates) texts.append(text_at(text, field));
        py::object parsed = pandas_dates(call, texts);
        if (vb::truthy(parsed.attr("notna")().attr("any")())) {
            const std::string parsed_unit = parsed.attr("dt").attr("unit").cast<std::string>();
            const std::int64_t finer = kn::ticks_per_second(parsed_unit) / kn::ticks_per_second(unit);
            if (finer > 1) {
                for (std::int64_t& time : catalogue.times) {
                    if (time != eqt::not_a_time) time *= finer;
                }
                unit = parsed_unit;
            }
            parsed = parsed.attr("dt").attr("as_unit")(unit);
        }
        const auto ticks = parsed.attr("to_numpy")().attr("view")("int64").cast<py::array_t<std::int64_t>>();
        for (std::size_t k = 0; k < catalogue.dates.size(); ++k) {
            catalogue.times[catalogue.dates[k].row] = ticks.data()[k];
        }
    }
    return vb::to_array(std::move(catalogue.times)).attr("view")("datetime64[" + unit + "]");
}

// The name column: text where a line has a name, NaN elsewhere; all NaN (as
// floats) when no line has one, as pandas makes such a column.
py::object names(const Call& call, eqt::Catalogue& catalogue) {
    py::object np = call.global("np");
    if (static_cast<std::size_t>(catalogue.names.nulls) == catalogue.rows) {
        return np.attr("full")(catalogue.rows, np.attr("nan"));
    }
    py::object pd = call.global("pd");
    py::object dtype = pd.attr("StringDtype")("na_value"_a = np.attr("nan"));
    if (!vb::is_arrow_string_dtype(dtype)) {
        py::list values;
        for (std::size_t row = 0; row < catalogue.rows; ++row) {
            if (!catalogue.names.valid(row)) {
                values.append(np.attr("nan"));
                continue;
            }
            const std::string_view name = catalogue.names.text(row);
            values.append(py::str(name.data(), name.size()));
        }
        return pd.attr("array")(values, "dtype"_a = dtype);
    }
    return vb::arrow_string_array(std::move(catalogue.names), dtype);
}

// The table of a catalogue without events, built as pandas builds it from
// five empty lists.
py::object empty_catalogue(const Call& call) {
    py::object pd = call.global("pd");
    py::dict columns;
    for (const char* key : {"ind", "lon", "lat", "magnitude", "name"}) columns[key] = py::list();
    py::object df = pd.attr("DataFrame")(columns);
    df["ind"] = pd.attr("to_datetime")(df["ind"], "format"_a = date_format, "errors"_a = "coerce");
    return df.attr("set_index")("ind");
}

py::object read_EQT(Call& call) {
    py::object file = vb::builtin("open")(call["eqt_dir"], "r");
    CatalogueText text;
    eqt::Catalogue catalogue;
    {
        vb::ScopedContext open_file(file);
        text = read_text(file, catalogue);
    }
    if (catalogue.rows == 0) return empty_catalogue(call);
    convert_deferred_numbers(text, catalogue);

    py::object pd = call.global("pd");
    py::object index = pd.attr("DatetimeIndex")(event_times(call, text, catalogue), "name"_a = "ind");
    py::dict columns;
    columns["lon"] = vb::to_array(std::move(catalogue.lon));
    columns["lat"] = vb::to_array(std::move(catalogue.lat));
    columns["magnitude"] = vb::to_array(std::move(catalogue.magnitude));
    columns["name"] = names(call, catalogue);
    return pd.attr("DataFrame")(columns, "index"_a = index, "copy"_a = false);
}

// ---------------------------------------------------------------------------
// filtered_eqts

// geodesic(epicentral, station).kilometers, or infinity when it raises.
py::object guarded_distance(py::handle geodesic, py::handle epicentral, py::handle station) {
    try {
        return vb::borrowed(geodesic)(epicentral, station).attr("kilometers");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::float_(infinity);
    }
}

// One geodesic call per row, on the row's attributes lat and lon.
py::list distances_by_rows(py::handle df, py::handle station, py::handle geodesic) {
    py::list distances;
    for (py::handle item : vb::borrowed(df).attr("iterrows")()) {
        py::object row = item.cast<py::tuple>()[1];
        py::tuple epicentral = py::make_tuple(row.attr("lat"), row.attr("lon"));
        distances.append(guarded_distance(geodesic, epicentral, station));
    }
    return distances;
}

// A coordinate the native distance can take as it is: a float or an int (not
// a bool), or a NumPy number, with the value geopy's float(value or 0.0) gives.
bool plain_number(py::handle value, double& out) {
    PyObject* v = value.ptr();
    if (PyFloat_CheckExact(v)) {
        out = PyFloat_AS_DOUBLE(v);
    } else if (PyLong_CheckExact(v)) {
        out = PyLong_AsDouble(v);
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else {
        py::module_ np = py::module_::import("numpy");
        if (!is_instance(value, np.attr("floating")) && !is_instance(value, np.attr("integer"))) return false;
        PyObject* converted = PyNumber_Float(v);
        if (converted == nullptr) {
            PyErr_Clear();
            return false;
        }
        out = PyFloat_AS_DOUBLE(converted);
        Py_DECREF(converted);
    }
    if (out == 0.0) out = 0.0;  // a zero is falsy: geopy reads it as 0.0
    return true;
}

// One coordinate column of the events: each value as a number, where it is one.
struct Coordinates {
    std::vector<double> values;
    std::vector<std::uint8_t> plain;
    py::object objects;  // the values as objects, for the rows that are not plain; none for numeric columns
};

Coordinates coordinates(py::handle column) {
    Coordinates out;
    const auto n = static_cast<std::size_t>(py::len(column));
    py::object dtype = column.attr("dtype");
    const bool numeric = is_instance(dtype, py::module_::import("numpy").attr("dtype")) &&
                         dtype.attr("kind").cast<std::string>().find_first_of("fiu") != std::string::npos;
    if (numeric) {
        const auto values = column.attr("to_numpy")("dtype"_a = "float64").cast<py::array_t<double>>();
        out.values.assign(values.data(), values.data() + n);
        out.plain.assign(n, 1);
        return out;
    }
    out.objects = column.attr("to_numpy")("dtype"_a = "object");
    py::list items = out.objects.attr("tolist")();
    out.values.assign(n, 0.0);
    out.plain.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) out.plain[i] = plain_number(items[i], out.values[i]);
    out.objects = items;
    return out;
}

py::object value_at(const Coordinates& column, std::size_t i) {
    if (column.objects) return column.objects[py::int_(i)];
    return py::float_(column.values[i]);
}

// Whether every row's attributes lat and lon are its columns "lat" and "lon".
bool has_coordinate_columns(const Call& call, py::handle df) {
    py::object columns = vb::borrowed(df).attr("columns");
    py::object types = call.global("pd").attr("api").attr("types");
    if (is_instance(columns, call.global("pd").attr("MultiIndex"))) return false;
    if (!vb::truthy(types.attr("is_object_dtype")(columns.attr("dtype"))) &&
        !vb::truthy(types.attr("is_string_dtype")(columns.attr("dtype")))) {
        return false;
    }
    return vb::truthy(columns.attr("is_unique")) && contains(columns, py::str("lat")) &&
           contains(columns, py::str("lon"));
}

// The station as a plain point, when it is a tuple or list of two plain numbers.
bool plain_station(py::handle station, double& latitude, double& longitude) {
    if (!PyTuple_CheckExact(station.ptr()) && !PyList_CheckExact(station.ptr())) return false;
    if (py::len(station) != 2) return false;
    py::sequence pair = vb::borrowed(station).cast<py::sequence>();
    return plain_number(pair[0], latitude) && plain_number(pair[1], longitude) &&
           eqt::is_plain_point(latitude, longitude);
}

// The distance of every row from the station: geopy's geodesic distance in
// kilometres, infinity where it cannot be computed.
py::object distances(const Call& call, py::handle df, py::handle station) {
    py::object geodesic = call.global("geodesic");
    if (!original_geodesic.is(geodesic) || py::len(df) == 0 || !has_coordinate_columns(call, df)) {
        return distances_by_rows(df, station, geodesic);
    }
    const Coordinates latitude = coordinates(vb::borrowed(df)["lat"]);
    const Coordinates longitude = coordinates(vb::borrowed(df)["lon"]);
    const std::size_t n = latitude.values.size();
    std::vector<double> distance(n, infinity);
    double station_latitude = 0.0;
    double station_longitude = 0.0;
    const bool native_station = plain_station(station, station_latitude, station_longitude);
    std::vector<std::uint8_t> native(n, 0);
    if (native_station) {
        for (std::size_t i = 0; i < n; ++i) {
            native[i] = latitude.plain[i] && longitude.plain[i] &&
                        eqt::is_plain_point(latitude.values[i], longitude.values[i]);
        }
        py::gil_scoped_release unlocked;
        eqt::geodesic_distances(latitude.values.data(), longitude.values.data(), native.data(), n,
                                station_latitude, station_longitude, distance.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (native[i]) continue;
        py::tuple epicentral = py::make_tuple(value_at(latitude, i), value_at(longitude, i));
        distance[i] = guarded_distance(geodesic, epicentral, station).cast<double>();
    }
    return vb::to_array(std::move(distance));
}

// The name column as the label's first term. A column without a single name
// (NaN floats, as a catalogue without names has) labels every row NaN, as
// rows without a name are labelled in any other table.
py::object label_names(const Call& call, py::object df) {
    py::object pd = call.global("pd");
    py::object name = df["name"];
    if (is_instance(name, pd.attr("Series")) && vb::equals(name.attr("dtype").attr("kind"), "f") &&
        vb::truthy(name.attr("isna")().attr("all")())) {
        return pd.attr("Series")(call.global("np").attr("nan"), "index"_a = df.attr("index"), "dtype"_a = "str");
    }
    return name;
}

py::object filtered_eqts(Call& call) {
    py::object df = vb::borrowed(call["df"]);
    py::handle station = call["station"];
    py::object filters = vb::borrowed(call["filters"]);
    if (filters.is_none()) {
        py::list single;
        single.append(py::make_tuple(call["default_distance"], call["default_magnitude"]));
        filters = single;
    }
    if (!PyList_Check(filters.ptr())) {
        py::list wrapped;
        wrapped.append(filters);
        filters = wrapped;
    }

    df.attr("index").attr("name") = "date";
    df = df.attr("loc")[compare(df.attr("index"), py::str("1970-01-01"), Py_GT)].attr("copy")();

    df["distance"] = distances(call, df, station);
    df["flag"] = 0;
    for (py::handle element : filters) {
        const std::vector<py::object> limits = vb::unpack(element, 2);
        py::object strong = compare(df["magnitude"], limits[1], Py_GE);
        py::object near = compare(df["distance"], limits[0], Py_LT);
        df.attr("loc")[py::make_tuple(near & strong, "flag")] = 1;
    }
    py::object magnitude = df["magnitude"];
    df["size"] = (magnitude - py::int_(3)) * py::int_(5);
    df.attr("loc")[py::make_tuple(compare(df["size"], py::int_(5), Py_LT), "size")] = 5;

    py::object text = label_names(call, df) + py::str("Ml");
    text = text + df["magnitude"].attr("astype")("str");
    text = text + py::str("\n");
    text = text + df["distance"].attr("round")(1).attr("astype")("str");
    df["text"] = text + py::str("km");
    return df;
}

constexpr const char* read_EQT_doc =
    "\n"
    "    Parse earthquake text file and return as a pandas DataFrame.\n"
    "    \n"
    "    Parameters:\n"
    "    eqt_dir (str): Path to the EQT file\n"
    "    \n"
    "    Returns:\n"
    "    pandas.DataFrame: DataFrame with datetime index and columns: lon, lat, magnitude, name\n"
    "    ";

constexpr const char* filtered_eqts_doc =
    "\n"
    "    筛选地震数据，支持多条件筛选\n"
    "    \n"
    "    参数:\n"
    "    df: 地震数据DataFrame\n"
    "    station: 台站位置(纬度,经度)\n"
    "    filters: 地震筛选条件列表，格式为[(距离1, 震级1), (距离2, 震级2), ...], \n"
    "            例如：[(200, 3.0), (300, 4.0), (500, 5.0)]表示\n"
    "            200公里以内的3级以上，300公里以内的4级以上，500公里以内的5级以上\n"
    "    default_magnitude: 默认最小震级，当filters为None时使用\n"
    "    default_distance: 默认筛选距离，当filters为None时使用\n"
    "    \n"
    "    返回:\n"
    "    DataFrame: 筛选后的地震数据\n"
    "    ";

}  // namespace

VELMORA_MODULE(EQT, m) {
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    m.attr("geodesic") = py::module_::import("geopy.distance").attr("geodesic");
    original_geodesic.remember(m.attr("geodesic"));

    vb::def(m, "read_EQT", read_EQT, {vb::arg("eqt_dir")}, read_EQT_doc);
    vb::def(m, "filtered_eqts", filtered_eqts,
            {vb::arg("df"), vb::arg("station", py::make_tuple(40.47, 115.94)), vb::arg_none("filters"),
             vb::arg("default_magnitude", py::float_(3.0)), vb::arg("default_distance", py::int_(300))},
            filtered_eqts_doc);
}
