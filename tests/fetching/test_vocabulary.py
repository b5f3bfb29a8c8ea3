"""The sample-rate and database-kind vocabulary."""
import pytest

from velmora.fetching import DatabaseType, SampleRateType

SECOND = {"id": "02", "rate": 1, "null_count": 86400}
MINUTE = {"id": "01", "rate": 60, "null_count": 1440}
HOUR = {"id": "60", "rate": 3600, "null_count": 24}
DAY = {"id": "90", "rate": 86400, "null_count": 1}


@pytest.mark.parametrize("name, expected", [
    ("秒钟值", SECOND), ("秒值", SECOND),
    ("分钟值", MINUTE), ("分值", MINUTE),
    ("小时值", HOUR), ("整点值", HOUR),
    ("日均值", DAY), ("日值", DAY),
    ("秒钟值 ", None), (" 秒值", None), ("02", None), (None, None), (60, None), ("全部", None),
])
def test_get_config(name, expected):
    config = SampleRateType.get_config(name)
    assert config == expected
    if expected is not None:
        assert list(config) == ["id", "rate", "null_count"]


def test_get_config_gives_the_caller_a_dict_of_its_own():
    first = SampleRateType.get_config(rate_type="分钟值")
    first["rate"] = 5
    assert SampleRateType.get_config("分钟值")["rate"] == 60
    assert SampleRateType.get_config("分钟值") is not SampleRateType.get_config("分钟值")


@pytest.mark.parametrize("rate_id, seconds", [
    ("02", 1), ("01", 60), ("60", 3600), ("90", 86400),
    (60, 3600), (90, 86400),
    (2, None), (1, None), (90.0, None), ("2", None), (" 60", None), (None, None), ("秒钟值", None),
])
def test_get_rate_by_id(rate_id, seconds):
    assert SampleRateType.get_rate_by_id(rate_id) == seconds


def test_get_rate_by_id_reads_the_text_form():
    class Id:
        def __str__(self):
            return "01"

    assert SampleRateType.get_rate_by_id(rate_id=Id()) == 60
    assert SampleRateType.get_rate_by_id(["60"]) is None


@pytest.mark.parametrize("name, code", [
    ("原始库", "DYS"), ("预处理库", "DYU"), ("产品库", "CP"),
    ("DYU", None), ("预处理", None), ("产品库 ", None), (None, None), (1, None),
])
def test_get_id(name, code):
    assert DatabaseType.get_id(name) == code


@pytest.mark.parametrize("lookup", [
    SampleRateType.get_config, DatabaseType.get_id,
])
@pytest.mark.parametrize("unhashable", [["秒钟值"], {"原始库": 1}])
def test_unhashable_names_raise(lookup, unhashable):
    with pytest.raises(TypeError, match="unhashable"):
        lookup(unhashable)


def test_tables_follow_rebound_class_attributes(monkeypatch):
    monkeypatch.setattr(SampleRateType, "SECOND", "每秒")
    monkeypatch.setattr(DatabaseType, "PRODUCT", "成果库")
    assert SampleRateType.get_config("每秒") == SECOND
    assert SampleRateType.get_config("秒值") == SECOND  # the alias follows the attribute
    assert SampleRateType.get_config("秒钟值") is None
    assert DatabaseType.get_id("成果库") == "CP"
    assert DatabaseType.get_id("产品库") is None


def test_vocabulary_is_reached_through_the_class_bound_on_the_module(monkeypatch):
    import velmora.fetching as fetching

    class Rates:
        SECOND, MINUTE, HOUR, DAY = "s", "m", "h", "d"

    class Kinds:
        RAW, PREPROCESSED, PRODUCT = "r", "p", "c"

    get_config, get_id = SampleRateType.get_config, DatabaseType.get_id
    monkeypatch.setattr(fetching, "SampleRateType", Rates)
    monkeypatch.setattr(fetching, "DatabaseType", Kinds)
    assert get_config("h") == HOUR
    assert get_config("整点值") == HOUR
    assert get_id("p") == "DYU"
