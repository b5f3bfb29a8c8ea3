"""read_EQT on catalogue files written here, against the plain Python road."""
import builtins
import io
import os
import pathlib
import random

import numpy as np
import pandas as pd
import pytest

import velmora.EQT as EQT
from velmora_support.reference import eqt as reference


def write(tmp_path, content, name="catalogue.txt"):
    """Write the catalogue's exact bytes (text as UTF-8, line ends as given)."""
    path = tmp_path / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return path


def line(date="20200315083012", lat=" 39.80", lon="116.20", magnitude=" 3.6", name="河北唐山", end="\n"):
    """One event: date in 0-14, latitude 15-21, longitude 21-27, magnitude 28-32, name from 39."""
    return f"{date:<14} {lat:>6}{lon:>6} {magnitude:>4}       {name}{end}"


def assert_same_as_plain_road(path):
    ours = EQT.read_EQT(path)
    pd.testing.assert_frame_equal(ours, reference.read_eqt(path), check_exact=True)
    return ours


def test_one_event_read_field_by_field(tmp_path):
    df = EQT.read_EQT(str(write(tmp_path, line())))
    assert list(df.columns) == ["lon", "lat", "magnitude", "name"]
    assert df.index.name == "ind"
    assert list(df.index) == [pd.Timestamp("2020-03-15 08:30:12")]
    assert df.iloc[0].tolist() == [116.2, 39.8, 3.6, "河北唐山"]


BOM = "\ufeff"

CATALOGUES = {
    "lf": line() + line(magnitude="4.5", name="四川汶川"),
    "crlf": line(end="\r\n") + line(name="Beijing", end="\r\n"),
    "cr": line(end="\r") + line(name="云南 大理", end="\r") + line(end=""),
    "mixed ends and no last end": line(end="\r\n") + line(end="\r") + line(end="\n") + line(end=""),
    "blank lines": "\n \t\n" + line() + "\u3000\r\n\x0c\x1c\n" + line() + "   ",
    "only a date": "20200315083012\n20200315083012",
    "short lines": "20200315083012  39.8\n20200315083012  39.80116.2\n2020031508",
    # 39 characters and the line end: the name is read, empty, NaN; then 40 characters
    "39 and 40 characters": "2" * 14 + " " * 25 + "\n" + "20200315083012" + " " * 25 + "X\n" + "2" * 39,
    "blank names": line(name="   ") + line(name="\u3000\u2003") + line(name=" 甘肃\u3000张掖 \u2029"),
    "unreadable fields": line(lat="abc", lon="1.2.3", magnitude="--1") + line(lat="", lon="  ", magnitude="e5"),
    "dates pandas decides": "".join(line(date=d) for d in [
        "2020-03-15 08:", "2020031508301", "20201301000000", "20200230000000", "20200315083060",
        "00000101000000", "２０２００３１５０８３０１２", "20240229120000", "19000229000000", "abc", ""]),
    "fields cut by characters": line(date="2020031508301２") + line(lat="３９.８", name="\u00e9\u00e8") + line(
        name="𝟏𝟐𝟑"),
    "byte order mark": BOM + line() + line(),
    "no names anywhere": line(name="") + "20200315083012  39.80116.20  3.6\n",
    "no events": " \n\n\t\r\n",
    "empty": "",
}


@pytest.mark.parametrize("content", CATALOGUES.values(), ids=CATALOGUES.keys())
def test_catalogues_read_as_the_plain_road_reads_them(tmp_path, content):
    assert_same_as_plain_road(write(tmp_path, content))


def test_lines_and_names_by_the_rules(tmp_path):
    df = assert_same_as_plain_road(write(tmp_path, CATALOGUES["39 and 40 characters"]))
    assert df["name"].isna().tolist() == [True, False, True]
    assert df["name"].iloc[1] == "X"
    df = assert_same_as_plain_road(write(tmp_path, CATALOGUES["blank lines"]))
    assert len(df) == 2
    df = assert_same_as_plain_road(write(tmp_path, CATALOGUES["only a date"]))
    assert df.index.tolist() == [pd.Timestamp("2020-03-15 08:30:12")] * 2
    assert df[["lon", "lat", "magnitude", "name"]].isna().all().all()


def test_without_names_the_name_column_is_numeric_nan(tmp_path):
    df = assert_same_as_plain_road(write(tmp_path, CATALOGUES["no names anywhere"]))
    assert df["name"].dtype == np.float64 and df["name"].isna().all()


@pytest.mark.parametrize("content", ["", " \n\r\n\t"], ids=["empty file", "blank lines only"])
def test_a_catalogue_without_events(tmp_path, content):
    df = assert_same_as_plain_road(write(tmp_path, content))
    assert df.empty and df.index.name == "ind" and list(df.columns) == ["lon", "lat", "magnitude", "name"]


# Field texts for the latitude (6 characters) and magnitude (4) fields: what the
# interpreter's float accepts beyond plain decimals, and what it refuses.
NUMBER_TEXTS = [
    "39.8", "-0", "+.5", "5.", ".5", "-.5e-1", "1e5", "1E+05", "9e22", "1e23", "1e-30", "1e400", "1e-400",
    "1_0", "1.5_0", "1e1_0", "1__0", "_1", "1_", "1_.5",
    "inf", "-inf", "+Inf", "nan", "NaN", "-nan", "infini", "INFINI",
    "٣.٥", "３９.８", "𝟏𝟐", "²", "½", "\u00a01.5", "1.5\u3000", "1.5\x1c", "\u2007-2",
    "1e", "e5", ".", "-", "1.2.3", "0x10", "1,5", "",
]


def test_numbers_read_as_the_interpreters_float(tmp_path):
    content = "".join(line(lat=text[:6], lon=text[-6:], magnitude=text[:4]) for text in NUMBER_TEXTS)
    df = assert_same_as_plain_road(write(tmp_path, content))
    for text, lat in zip(NUMBER_TEXTS, df["lat"]):
        try:
            expected = float(text.strip())
        except ValueError:
            expected = np.nan
        assert lat == expected or (np.isnan(lat) and np.isnan(expected)), text


def test_unicode_white_space_is_stripped_from_every_field(tmp_path):
    spaces = [chr(c) for c in range(0x110000) if chr(c).isspace() and chr(c) not in "\n\r"]
    lookalikes = ["\u200b", "\ufeff", "\u180e", "\u2060"]  # not white space
    content = "".join(line(lat=f"{c}1.5", lon=f"2.5{c}", magnitude=f"{c}3{c}", name=f"{c}名{c}")
                      for c in spaces + lookalikes)
    df = assert_same_as_plain_road(write(tmp_path, content))
    assert (df["lat"].iloc[:len(spaces)] == 1.5).all()
    assert df["lat"].iloc[len(spaces):].isna().all()


def random_catalogue(rows, seed, line_ends=("\n",)):
    rng = random.Random(seed)
    names = ["河北唐山", "四川汶川", "Beijing", "", "  ", "新疆 喀什 ", "ü"]
    out = []
    for _ in range(rows):
        date = (f"{rng.randint(1, 9999):04d}{rng.randint(1, 12):02d}{rng.randint(1, 31):02d}"
                f"{rng.randint(0, 24):02d}{rng.randint(0, 59):02d}{rng.randint(0, 60):02d}")
        lat = rng.choice([f"{rng.uniform(-90, 90):6.2f}", f"{rng.uniform(-9, 9):.3g}", "nan", "", "1e-9"])
        lon = f"{rng.uniform(-180, 180):6.2f}"
        magnitude = rng.choice([f"{rng.uniform(0, 9):4.1f}", "", "x"])
        out.append(line(date=date, lat=lat[:6], lon=lon[:6], magnitude=magnitude, name=rng.choice(names),
                        end=rng.choice(line_ends)))
        if rng.random() < 0.01:
            out.append(rng.choice(["\n", " \t\n", "20240101000000\n"]))
    return "".join(out)


@pytest.mark.parametrize("line_ends", [("\n",), ("\r\n",), ("\r",), ("\n", "\r\n", "\r")],
                         ids=["lf", "crlf", "cr", "mixed"])
def test_large_catalogues_read_in_parts(tmp_path, line_ends):
    # several mebibytes: the text is cut into parts read side by side
    path = write(tmp_path, random_catalogue(60_000, seed=len(line_ends[0]) + len(line_ends), line_ends=line_ends))
    assert path.stat().st_size > 2 << 20
    df = assert_same_as_plain_road(path)
    assert df.index.isna().any() and df.index.notna().any()


def test_dates_as_pandas_reads_them(tmp_path):
    rng = random.Random(7)
    dates = [f"{rng.randint(0, 9999):04d}{rng.randint(0, 13):02d}{rng.randint(0, 32):02d}"
             f"{rng.randint(0, 25):02d}{rng.randint(0, 61):02d}{rng.randint(0, 61):02d}" for _ in range(3000)]
    dates += ["16000229000000", "17000229000000", "20000229235959", "21000229000000", "99991231235959",
              "00010101000000", "19700101000000"]
    content = "".join(line(date=d) for d in dates)
    df = assert_same_as_plain_road(write(tmp_path, content))
    expected = pd.to_datetime(pd.Series(dates), format="%Y%m%d%H%M%S", errors="coerce")
    assert df.index.equals(pd.DatetimeIndex(expected, name="ind"))


def test_no_date_read_gives_the_unit_pandas_gives(tmp_path):
    df = assert_same_as_plain_road(write(tmp_path, line(date="2020-03-15") + line(date="")))
    assert df.index.isna().all()


def opened_files(monkeypatch, **options):
    """Record the files read_EQT opens; options change how they are opened."""
    files = []
    real_open = builtins.open

    def recording_open(*args, **kwargs):
        f = real_open(*args, **kwargs, **options)
        files.append(f)
        return f

    monkeypatch.setattr(builtins, "open", recording_open)
    return files


@pytest.mark.parametrize("bad_at", [60, 20_000], ids=["first chunk", "later chunk"])
def test_undecodable_bytes_raise_the_interpreters_error_after_closing(tmp_path, monkeypatch, bad_at):
    good = (line() * (bad_at // len(line().encode()) + 1)).encode()
    path = write(tmp_path, good[:bad_at] + b"\xff\xfe" + good[bad_at:])
    with pytest.raises(UnicodeDecodeError) as expected:
        reference.read_eqt(path)
    files = opened_files(monkeypatch)
    with pytest.raises(UnicodeDecodeError) as raised:
        EQT.read_EQT(path)
    assert str(raised.value) == str(expected.value)
    assert len(files) == 1 and files[0].closed and files[0].mode == "r"


@pytest.mark.parametrize("tail", [b"", b"\xff\n"], ids=["readable", "undecodable"])
def test_an_open_descriptor_is_read_from_where_it_stands(tmp_path, tail):
    # open() takes a file descriptor as it is: the lines before its position are not read
    path = write(tmp_path, b"skipped \xfe\n" + line().encode() * 3 + tail)
    outcomes = []
    for read in (reference.read_eqt, EQT.read_EQT):
        fd = os.open(path, os.O_RDONLY)
        os.lseek(fd, len(b"skipped \xfe\n"), os.SEEK_SET)
        try:
            outcomes.append(read(fd))
        except UnicodeDecodeError as error:
            outcomes.append(str(error))
        with pytest.raises(OSError):
            os.fstat(fd)  # closed with the file
    if tail:
        assert outcomes[1] == outcomes[0]
    else:
        pd.testing.assert_frame_equal(outcomes[1], outcomes[0], check_exact=True)


@pytest.mark.parametrize("encoding", ["gbk", "latin-1"])
def test_other_default_encodings_are_decoded_by_the_file(tmp_path, monkeypatch, encoding):
    text = CATALOGUES["crlf"] + line(name="张家口") + line(lat="1_5", name="Zürich")
    if encoding == "latin-1":
        text = text.replace("张家口", "Ñandú").replace("河北唐山", "Åre").replace("Beijing", "¡Olé!")
    path = write(tmp_path, text.encode(encoding))
    files = opened_files(monkeypatch, encoding=encoding)
    ours = EQT.read_EQT(path)
    pd.testing.assert_frame_equal(ours, reference.read_eqt(path), check_exact=True)
    assert files[0].closed


def test_paths_and_opening_errors(tmp_path):
    path = write(tmp_path, line())
    pd.testing.assert_frame_equal(EQT.read_EQT(eqt_dir=pathlib.Path(path)), EQT.read_EQT(str(path)))
    with pytest.raises(FileNotFoundError):
        EQT.read_EQT(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        EQT.read_EQT(tmp_path)


def test_a_stream_that_cannot_seek_is_read_by_lines(tmp_path, monkeypatch):
    content = CATALOGUES["mixed ends and no last end"].encode()

    class Unseekable(io.BytesIO):
        def seekable(self):
            return False

    monkeypatch.setattr(builtins, "open", lambda *args, **kwargs: io.TextIOWrapper(Unseekable(content)))
    df = EQT.read_EQT("any")
    monkeypatch.undo()
    pd.testing.assert_frame_equal(df, reference.read_eqt(write(tmp_path, content)), check_exact=True)
