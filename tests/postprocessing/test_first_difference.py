"""first_difference, checked against pandas' diff taken series by series."""
import numpy as np
import pandas as pd
import pytest

import velmora.postprocessing as pp

IDS = ["STATIONID", "POINTID", "ITEMID"]


def observation_frame(seed, n=120):
    """Shuffled rows of several series, repeated times, a missing key and a text value."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "STATIONID": rng.choice(["53001", "53002", "53003"], n),
        "POINTID": rng.choice(["1", "2"], n),
        "ITEMID": rng.choice(["4112", "2321"], n),
        "OBSVALUE": np.round(rng.normal(100, 5, n), 2).astype(np.float32),
        "SAMPLERATE": "01",
    }, index=pd.Index(pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 40, n), unit="h"),
                      name="STARTDATE"))
    frame.loc[frame.index[::17], "STATIONID"] = None
    frame["OBSVALUE"] = frame["OBSVALUE"].astype(object)
    frame.iloc[5, frame.columns.get_loc("OBSVALUE")] = "x"
    return frame


def expected_differences(df, value_col="OBSVALUE", group_cols=None, periods=1, keep_first=False,
                         sort=True):
    """Each series on its own: rows in time order (stable), pandas diff, back to their rows."""
    groups = [c for c in IDS if c in df.columns] if group_cols is None else list(group_cols)
    numbers = pd.to_numeric(df[value_col], errors="coerce").to_numpy()
    out = np.full(len(df), np.nan)
    if groups:
        members = df.groupby(groups, dropna=False, sort=False).indices.values()
    else:
        members = [np.arange(len(df))]
    for positions in members:
        positions = np.asarray(positions)
        if sort:
            positions = positions[np.argsort(df.index.to_numpy()[positions], kind="stable")]
        out[positions] = pd.Series(numbers[positions]).diff(periods).to_numpy()
    result = df.copy()
    result[value_col] = out.astype(pd.Series(numbers).diff().dtype)
    return result if keep_first else result[result[value_col].notna()]


@pytest.mark.parametrize("periods", [1, 2, 3])
@pytest.mark.parametrize("sort", [True, False])
@pytest.mark.parametrize("keep_first", [False, True])
@pytest.mark.parametrize("seed", [0, 1])
def test_differences_follow_each_series(seed, periods, sort, keep_first):
    frame = observation_frame(seed)
    before = frame.copy()
    result = pp.first_difference(frame, periods=periods, sort=sort, keep_first=keep_first)
    pd.testing.assert_frame_equal(result, expected_differences(frame, periods=periods, sort=sort,
                                                               keep_first=keep_first))
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("group_cols", [None, [], ["STATIONID"], ("ITEMID", "STATIONID")])
def test_group_columns(group_cols):
    frame = observation_frame(2)
    pd.testing.assert_frame_equal(pp.first_difference(frame, "OBSVALUE", group_cols, keep_first=True),
                                  expected_differences(frame, group_cols=group_cols, keep_first=True))


def test_frame_without_id_columns_is_one_series_in_index_order():
    frame = pd.DataFrame({"v": [5, 1, 3, 10]}, index=[3, 0, 1, 2])
    result = pp.first_difference(frame, "v", keep_first=True)
    # In index order: 1, 3, 10, 5 (labels 0 to 3).
    assert result["v"].fillna(0).tolist() == [-5.0, 0.0, 2.0, 7.0] and np.isnan(result["v"].iloc[1])
    assert result["v"].dtype == np.float64  # integer values give float differences
    assert result.index.tolist() == [3, 0, 1, 2]


def test_single_row_series_vanish_unless_kept():
    frame = pd.DataFrame({"STATIONID": ["a", "b", "a"], "OBSVALUE": [1.0, 2.0, 4.0]},
                         index=pd.to_datetime(["2024-01-01", "2024-01-01", "2024-01-02"]))
    assert pp.first_difference(frame)["STATIONID"].tolist() == ["a"]
    assert pp.first_difference(frame, keep_first=True)["OBSVALUE"].isna().tolist() == [True, True, False]


def test_copy_false_writes_differences_into_the_callers_frame():
    frame = observation_frame(3)
    expected = expected_differences(frame, keep_first=True)
    kept = pp.first_difference(frame, copy=False, keep_first=True)
    assert kept is frame
    pd.testing.assert_frame_equal(frame, expected)

    frame = observation_frame(3)
    dropped = pp.first_difference(frame, copy=False)
    assert dropped is not frame
    pd.testing.assert_frame_equal(frame, expected)
    pd.testing.assert_frame_equal(dropped, expected[expected["OBSVALUE"].notna()])


def test_order_column_never_leaks():
    frame = observation_frame(4)
    frame["__velmora_order__"] = "mine"
    result = pp.first_difference(frame, keep_first=True)
    assert result.columns.tolist() == frame.columns.tolist()
    assert (result["__velmora_order__"] == "mine").all()


def test_duplicate_labels_are_matched_by_position():
    frame = pd.DataFrame({"STATIONID": ["a", "b", "a", "b"], "OBSVALUE": [1.0, 10.0, 3.0, 30.0]},
                         index=[7, 7, 7, 7])
    result = pp.first_difference(frame, keep_first=True)
    assert result["OBSVALUE"].tolist()[2:] == [2.0, 20.0]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"df": {"OBSVALUE": [1.0]}}, TypeError, "df must be a pandas DataFrame"),
    ({"value_col": "VALUE"}, KeyError, "'VALUE'"),
    ({"periods": 0}, ValueError, "periods must be a positive integer"),
    ({"periods": -1}, ValueError, "periods must be a positive integer"),
    ({"group_cols": ["STATIONID", "SITE", "X"]}, KeyError, "\"Missing group columns: ['SITE', 'X']\""),
    ({"group_cols": "STATIONID"}, KeyError,
     "\"Missing group columns: ['S', 'T', 'A', 'T', 'I', 'O', 'N', 'I', 'D']\""),
])
def test_checks_and_messages(kwargs, error, message):
    frame = observation_frame(5)
    before = frame.copy()
    with pytest.raises(error) as raised:
        pp.first_difference(**({"df": frame, "copy": False} | kwargs))
    assert str(raised.value) == message
    pd.testing.assert_frame_equal(frame, before)


def test_fractional_periods_reach_pandas():
    with pytest.raises(TypeError) as pandas_error:
        pd.Series([1.0]).groupby([0]).diff(periods=1.5)
    with pytest.raises(TypeError) as raised:
        pp.first_difference(observation_frame(6), periods=1.5)
    assert str(raised.value) == str(pandas_error.value)


def test_argument_rules():
    frame = observation_frame(7)
    with pytest.raises(TypeError, match="takes from 1 to 7 positional arguments but 8 were given"):
        pp.first_difference(frame, "OBSVALUE", None, 1, False, True, True, 0)
    with pytest.raises(TypeError, match="unexpected keyword argument 'lag'"):
        pp.first_difference(frame, lag=1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'df'"):
        pp.first_difference()
