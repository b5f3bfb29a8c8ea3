"""filtered_eqts against geopy itself and the plain iterrows road."""
import decimal
import math
import random

import numpy as np
import pandas as pd
import pytest
from geopy.distance import geodesic, great_circle

import velmora.EQT as EQT
from velmora_support.reference import eqt as reference

STATION = (40.47, 115.94)
# geopy warns of each latitude beyond the poles before it refuses it
GEOPY_LATITUDE_WARNING = "ignore:Latitude normalization has been prohibited"


def catalogue(events, names=True):
    """events: (time, lat, lon, magnitude[, name]) tuples, as read_EQT builds a table."""
    rows = [tuple(e) + ((f"地点{i}",) if len(e) == 4 else ()) for i, e in enumerate(events)]
    df = pd.DataFrame({
        "ind": pd.to_datetime([r[0] for r in rows], format="ISO8601"),
        "lon": [float(r[2]) for r in rows],
        "lat": [float(r[1]) for r in rows],
        "magnitude": [float(r[3]) for r in rows],
        "name": [r[4] if names else np.nan for r in rows],
    })
    return df.set_index("ind")


def assert_same_as_plain_road(df, *args, **kwargs):
    ours = EQT.filtered_eqts(df.copy(), *args, **kwargs)
    theirs = reference.filtered_eqts(df.copy(), *args, **kwargs)
    pd.testing.assert_frame_equal(ours.drop(columns="distance"), theirs.drop(columns="distance"), check_exact=True)
    pd.testing.assert_series_equal(ours["distance"], theirs["distance"], check_exact=False, rtol=0, atol=1e-9)
    return ours


def random_events(n, seed, invalid=0.0):
    rng = random.Random(seed)
    events = []
    for _ in range(n):
        lat, lon = rng.uniform(-90, 90), rng.uniform(-540, 540)
        if rng.random() < invalid:
            lat, lon = rng.choice([(math.nan, lon), (lat, math.nan), (math.inf, lon), (lat, -math.inf),
                                   (90.000001, lon), (-91.0, lon), (90.0, lon), (-90.0, lon)])
        events.append(("2001-01-01", lat, lon, rng.uniform(1, 7)))
    return catalogue(events)


def test_distances_agree_with_geopy():
    df = random_events(3000, seed=1)
    ours = EQT.filtered_eqts(df, filters=[])["distance"].to_numpy()
    theirs = [geodesic((lat, lon), STATION).kilometers for lat, lon in zip(df["lat"], df["lon"])]
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9)


@pytest.mark.parametrize("station", [
    STATION, [40.47, 115.94], (np.float64(-33.9), np.float64(151.2)), (-90.0, 0.0), (0.0, -180.0),
    (-40.47, -64.06),  # antipodal to the default station: the longest geodesics
], ids=["default", "list", "numpy", "pole", "date line", "antipode"])
@pytest.mark.filterwarnings(GEOPY_LATITUDE_WARNING)
def test_events_near_and_far_from_any_station(station):
    events = random_events(500, seed=2)
    antipode = (-station[0], float(station[1]) - 180.0)
    near = [("2001-01-01", antipode[0] + d, antipode[1] - d, 5.0) for d in (0.0, 1e-7, 1e-3, 0.5)]
    near += [("2001-01-01", float(station[0]), float(station[1]) + d, 5.0) for d in (0.0, 1e-9, 180.0)]
    assert_same_as_plain_road(pd.concat([events, catalogue(near)]), station)


@pytest.mark.filterwarnings(GEOPY_LATITUDE_WARNING)
def test_invalid_coordinates_go_to_geopy():
    df = random_events(400, seed=3, invalid=0.3)
    out = assert_same_as_plain_road(df, STATION, [(20000, 0)])
    bad = ~(np.isfinite(df["lat"]) & np.isfinite(df["lon"]) & (df["lat"].abs() <= 90))
    assert bad.sum() > 50
    assert np.isinf(out["distance"][bad.to_numpy()]).all() and (out["flag"][bad.to_numpy()] == 0).all()
    assert np.isfinite(out["distance"][~bad.to_numpy()]).all()


@pytest.mark.parametrize("station", [
    (None, None), ("40.47", "115.94"), "40.47 115.94", (40.47, 115.94, 0.0), (91.0, 0.0), (math.nan, 0.0),
    (decimal.Decimal("40.47"), 115.94), (True, 0), 40.47,
], ids=["nones", "texts", "one text", "altitude", "latitude out of range", "nan", "decimal", "bool", "number"])
@pytest.mark.filterwarnings(GEOPY_LATITUDE_WARNING)
def test_stations_geopy_reads_its_own_way(station):
    out = assert_same_as_plain_road(random_events(50, seed=4), station)
    assert len(out) == 50


def test_coordinates_of_other_types_go_to_geopy():
    df = random_events(6, seed=5)
    df["lat"] = pd.Series([None, "40.5", decimal.Decimal("12.5"), 30, np.int64(-20), True], index=df.index,
                          dtype=object)
    df["lon"] = df["lon"].astype(np.float32)
    out = assert_same_as_plain_road(df)
    assert out["distance"].iloc[0] == geodesic((0.0, float(np.float32(df["lon"].iloc[0]))), STATION).kilometers


def test_a_rebound_geodesic_is_called_per_event(monkeypatch):
    df = random_events(5, seed=6)
    calls = []

    class Result:
        def __init__(self, km):
            self.kilometers = km

    def recording(epicentral, station):
        calls.append((epicentral, station))
        if len(calls) == 3:
            raise RuntimeError("no distance")
        return Result(100.0 * len(calls))

    monkeypatch.setattr(EQT, "geodesic", recording)
    out = EQT.filtered_eqts(df, station=("a", "b"), filters=(250, 0))
    assert calls == [((lat, lon), ("a", "b")) for lat, lon in zip(df["lat"], df["lon"])]
    assert out["distance"].tolist() == [100.0, 200.0, math.inf, 400.0, 500.0]
    assert out["flag"].tolist() == [1, 1, 0, 0, 0]

    monkeypatch.setattr(EQT, "geodesic", great_circle)
    out = EQT.filtered_eqts(df)
    assert out["distance"].tolist() == [great_circle((a, b), STATION).kilometers for a, b in zip(df["lat"], df["lon"])]


def test_an_interrupt_is_not_taken_for_a_failed_distance(monkeypatch):
    def interrupted(epicentral, station):
        raise KeyboardInterrupt

    monkeypatch.setattr(EQT, "geodesic", interrupted)
    with pytest.raises(KeyboardInterrupt):
        EQT.filtered_eqts(random_events(2, seed=7))


def test_the_1970_cut_and_the_callers_table():
    df = catalogue([("1970-01-01 00:00:00", 40, 116, 4), ("1970-01-01 00:00:01", 40, 116, 4),
                    ("1969-12-31", 40, 116, 4), ("2020-01-01", 40, 116, 4), ("2021-01-01", 40, 116, 4)])
    df.index = pd.DatetimeIndex(df.index[:4].tolist() + [pd.NaT], name="ind")
    before = df.copy()
    out = EQT.filtered_eqts(df)
    assert out.index.tolist() == [pd.Timestamp("1970-01-01 00:00:01"), pd.Timestamp("2020-01-01")]
    assert out.index.name == "date" and df.index.name == "date"
    pd.testing.assert_frame_equal(df, before.rename_axis("date"))
    out.iloc[0, 0] = -1.0
    assert df.iloc[1, 0] == 116.0
    assert list(out.columns) == ["lon", "lat", "magnitude", "name", "distance", "flag", "size", "text"]


def events_at(distances_and_magnitudes):
    """Events due north of the station at about the given distances (km)."""
    return catalogue([("2001-01-01", STATION[0] + km / 111.0, STATION[1], m) for km, m in distances_and_magnitudes])


@pytest.mark.parametrize("filters, kwargs, flags", [
    (None, {}, [1, 0, 0, 1, 0]),                          # distance < 300 and magnitude >= 3.0
    (None, {"default_magnitude": 5.0, "default_distance": 500}, [0, 0, 1, 0, 1]),
    ((200, 3.0), {}, [1, 0, 0, 0, 0]),
    ([(200, 3.0), (500, 5.0)], {}, [1, 0, 1, 0, 1]),
    ([], {}, [0, 0, 0, 0, 0]),
])
def test_flags(filters, kwargs, flags):
    df = events_at([(150, 3.1), (150, 2.9), (300, 5.2), (290, 3.0), (450, 5.0)])
    out = assert_same_as_plain_road(df, STATION, filters, **kwargs)
    assert out["flag"].tolist() == flags and out["flag"].dtype == np.int64


def test_limits_exact_distance_excluded_exact_magnitude_included():
    df = events_at([(250, 4.0)])
    distance = EQT.filtered_eqts(df.copy(), filters=[])["distance"].iloc[0]
    assert EQT.filtered_eqts(df.copy(), filters=[(distance, 4.0)])["flag"].tolist() == [0]
    assert EQT.filtered_eqts(df.copy(), filters=[(np.nextafter(distance, np.inf), 4.0)])["flag"].tolist() == [1]


@pytest.mark.parametrize("make_filters", [
    lambda: [200, 3.0], lambda: [(200, 3.0, 1)], lambda: [(200,)], lambda: [(1, 2), iter([1, 2, 3])],
    lambda: [{1: 2}], lambda: ((200, 3.0), (300, 4.0)),
], ids=["numbers", "three", "one", "iterator", "dict", "tuple of pairs"])
@pytest.mark.filterwarnings("ignore:Operation with tuple is deprecated")
def test_filters_that_do_not_unpack_or_compare(make_filters):
    df = events_at([(100, 4.0)])
    with pytest.raises((TypeError, ValueError)) as expected:
        reference.filtered_eqts(df.copy(), filters=make_filters())
    caller = df.copy()
    with pytest.raises(expected.type) as raised:
        EQT.filtered_eqts(caller, filters=make_filters())
    assert str(raised.value) == str(expected.value)
    assert caller.index.name == "date"


def test_sizes_and_labels():
    df = events_at([(100, 3.0), (100, 4.0), (100, 5.0), (100, 6.5), (100, math.nan)])
    df.iloc[1, df.columns.get_loc("name")] = np.nan
    df.iloc[2, df.columns.get_loc("lat")] = math.nan
    out = assert_same_as_plain_road(df)
    assert out["size"].tolist()[:4] == [5.0, 5.0, 10.0, 17.5] and math.isnan(out["size"].iloc[4])
    assert out["text"].iloc[0] == f"地点0Ml3.0\n{round(out['distance'].iloc[0], 1)}km"
    assert pd.isna(out["text"].iloc[1])
    assert out["text"].iloc[2] == "地点2Ml5.0\ninfkm" and out["flag"].iloc[2] == 0


def test_label_of_the_example_event(monkeypatch):
    class Fixed:
        kilometers = 123.456

    monkeypatch.setattr(EQT, "geodesic", lambda a, b: Fixed())
    out = EQT.filtered_eqts(catalogue([("2001-01-01", 40, 116, 4.5, "X")]))
    assert out["text"].tolist() == ["XMl4.5\n123.5km"]


def test_a_catalogue_without_names_labels_nan():
    out = assert_same_as_plain_road(events_at([(100, 4.0), (400, 5.0)]).assign(name=np.nan))
    assert out["text"].isna().all() and out["flag"].tolist() == [1, 0]


def test_a_table_without_rows(tmp_path):
    path = tmp_path / "empty.txt"
    path.write_text("\n")
    out = assert_same_as_plain_road(EQT.read_EQT(path))
    assert out.empty and list(out.columns)[-4:] == ["distance", "flag", "size", "text"]
    out = EQT.filtered_eqts(catalogue([("1960-01-01", 40, 116, 4)]))
    assert out.empty and out.index.name == "date"


@pytest.mark.parametrize("missing, error", [("lat", AttributeError), ("magnitude", KeyError), ("name", KeyError)])
def test_missing_columns(missing, error):
    df = events_at([(100, 4.0)]).drop(columns=missing)
    with pytest.raises(error) as expected:
        reference.filtered_eqts(df.copy())
    with pytest.raises(error) as raised:
        EQT.filtered_eqts(df.copy())
    assert str(raised.value) == str(expected.value)


def geopy_or_infinity(lat, lon):
    try:
        return geodesic((lat, lon), STATION).kilometers
    except ValueError:
        return math.inf


@pytest.mark.filterwarnings(GEOPY_LATITUDE_WARNING)
def test_a_large_catalogue_spread_over_threads():
    df = random_events(20_000, seed=8, invalid=0.01)
    out = EQT.filtered_eqts(df, STATION, [(3000, 3.0), (8000, 5.0)])
    expected = np.array([geopy_or_infinity(lat, lon) for lat, lon in zip(df["lat"], df["lon"])])
    np.testing.assert_allclose(out["distance"].to_numpy(), expected, rtol=0, atol=1e-9)
    magnitude = df["magnitude"].to_numpy()
    flags = ((expected < 3000) & (magnitude >= 3.0)) | ((expected < 8000) & (magnitude >= 5.0))
    assert (out["flag"].to_numpy() == flags).all()
