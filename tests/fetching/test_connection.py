"""Opening connections from default.conf: which file wins, the connection URL,
the one-time Oracle client initialisation, the connection's tags and the log
lines, with the password kept out of every one of them."""
import configparser
import functools
import logging
import traceback
import types
import urllib.parse

import oracledb
import pytest
import sqlalchemy

from tests.fetching.fetching_stubs import RecordingFactory, StubDriver

CONFIG_ERROR = "数据库配置文件缺失或不完整，请检查default.conf"
CONNECTION_ERROR = "数据库连接错误: "
THICK_LINE = "python-oracledb Thick mode initialized."


def section(name="qzdb", **keys):
    values = {"HOST": "db.example.org", "PORT": "1521", "USERNAME": "reader",
              "PASSWORD": "s3cret", "TNSNAME": "QZDB"}
    values.update(keys)
    lines = [f"[{name}]"] + [f"{key} = {value}" for key, value in values.items() if value is not None]
    return "\n".join(lines) + "\n"


URL = "oracle+oracledb://reader:s3cret@db.example.org:1521/QZDB"


# ---------------------------------------------------------------------------
# Missing, incomplete and unreadable configuration

@pytest.mark.parametrize("cwd_text, home_text, alias", [
    pytest.param(None, None, "qzdb", id="no file at all"),
    pytest.param("# nothing but a comment\n", None, "qzdb", id="no section"),
    pytest.param(section("other"), section("third"), "qzdb", id="alias is no section"),
    pytest.param(section("QZDB"), None, "qzdb", id="section names compare with case"),
    pytest.param("[DEFAULT]\nHOST = h\n", None, "DEFAULT", id="default section alone"),
])
def test_missing_configuration_is_logged_and_gives_none(
        fetching, config_dirs, driver, failing_engine, fetch_log, cwd_text, home_text, alias):
    if cwd_text is not None:
        config_dirs.write_cwd(cwd_text)
    if home_text is not None:
        config_dirs.write_home(home_text)
    assert fetching.conn_to_Oracle(alias) is None
    assert fetch_log() == [CONFIG_ERROR]
    assert fetch_log(logging.ERROR) == [CONFIG_ERROR]
    assert driver.calls == [] and failing_engine.calls == []


@pytest.mark.parametrize("where", ["cwd", "home"])
@pytest.mark.parametrize("content, error", [
    pytest.param("HOST = h\n" + section(), configparser.MissingSectionHeaderError, id="no header"),
    pytest.param(section() + "a line without a separator\n", configparser.ParsingError, id="malformed"),
    pytest.param(section() + section(), configparser.DuplicateSectionError, id="section twice"),
    pytest.param(section() + "host = again\n", configparser.DuplicateOptionError, id="key twice"),
])
def test_unparsable_file_raises(fetching, config_dirs, driver, failing_engine, fetch_log,
                                where, content, error):
    getattr(config_dirs, f"write_{where}")(content)
    with pytest.raises(error):
        fetching.conn_to_Oracle("qzdb")
    assert fetch_log() == []
    assert driver.calls == [] and failing_engine.calls == []


SECRET = "Tr0ub4dor&3"


def with_allow_no_value(fetching, monkeypatch):
    """The module's configparser replaced by one whose ConfigParser takes keys
    without values, the one reading in which a key can be continued."""
    module = types.ModuleType("configparser")
    vars(module).update(vars(configparser))
    module.ConfigParser = functools.partial(configparser.ConfigParser, allow_no_value=True)
    monkeypatch.setattr(fetching, "configparser", module)


@pytest.mark.parametrize("where", ["cwd", "home"])
@pytest.mark.parametrize("content, error, lines, options", [
    pytest.param(section(PASSWORD=None) + f"PASSWORD {SECRET}\na line without a separator\n",
                 configparser.ParsingError, [6, 7], None, id="password without delimiter"),
    pytest.param(section(PASSWORD=None) + f"Password\t{SECRET} \nPASSWORDS {SECRET}\n",
                 configparser.ParsingError, [6, 7], None, id="any case, and a longer key"),
    pytest.param(section(PASSWORD=None) + f"PASSWORD =\n{SECRET}\n",
                 configparser.ParsingError, [7], None, id="password on the next line"),
    pytest.param(section(PASSWORD=None) + f"PASSWD {SECRET}\n",
                 configparser.ParsingError, [6], None, id="mistyped key"),
    pytest.param(section() + "a line without a separator\n", configparser.ParsingError, [7], None,
                 id="no password in it"),
    pytest.param(f"[qzdb]\nHOST = h\n{SECRET}\n[other]\nx {SECRET}\n", configparser.ParsingError, [3, 5], None,
                 id="lines of two sections"),
    pytest.param(f"PASSWORD = {SECRET}\n" + section(), configparser.MissingSectionHeaderError, [1], None,
                 id="no header"),
    pytest.param(f"  password:{SECRET}\n" + section(), configparser.MissingSectionHeaderError, [1], None,
                 id="colon"),
    pytest.param(f"{SECRET}\n" + section(), configparser.MissingSectionHeaderError, [1], None,
                 id="a line before any header"),
    pytest.param(section(PASSWORD=None) + f"PASSWORD\n    {SECRET}\n", configparser.MultilineContinuationError,
                 [7], with_allow_no_value, id="key without value continued"),
])
def test_parsing_errors_quote_no_line_text(fetching, config_dirs, driver, failing_engine, fetch_log, monkeypatch,
                                           where, content, error, lines, options):
    """The error that reaches the caller is the one configparser raises for
    the file, with the same type, file and line numbers, but with the text of
    every line it could not read written as ***."""
    if options is not None:
        options(fetching, monkeypatch)
    getattr(config_dirs, f"write_{where}")(content)
    source = "default.conf" if where == "cwd" else str(config_dirs.home / ".velmor" / "default.conf")
    with pytest.raises(error) as caught:
        fetching.conn_to_Oracle("qzdb")
    shown = caught.value
    if error is configparser.ParsingError:
        expected = configparser.ParsingError(source)
        for number in lines:
            expected.append(number, "***")
    else:
        [number] = lines
        expected = error(source, number, "***")
    assert type(shown) is error
    assert str(shown) == str(expected) and shown.args == expected.args
    assert getattr(shown, "errors", None) == getattr(expected, "errors", None)
    assert getattr(shown, "line", None) == getattr(expected, "line", None)
    everything = "".join(traceback.format_exception(shown)) + repr(vars(shown))
    unread = [content.splitlines()[number - 1].strip() for number in lines]
    for text in [SECRET] + unread:
        assert text not in everything
    # The frames of the reading, whose variables hold the lines, are not kept.
    assert not [entry for entry in traceback.extract_tb(shown.__traceback__)
                if entry.filename == configparser.__file__]
    assert fetch_log() == []
    assert driver.calls == [] and failing_engine.calls == []


def test_undecodable_file_raises(fetching, config_dirs, driver, fetch_log):
    config_dirs.write_cwd(section())
    (config_dirs.cwd / "default.conf").write_bytes(b"[qzdb]\nHOST = \xff\xfe\n")
    with pytest.raises(UnicodeDecodeError):
        fetching.conn_to_Oracle("qzdb")
    assert fetch_log() == []


# ---------------------------------------------------------------------------
# The URL, from one file or both

@pytest.mark.parametrize("cwd_text, home_text, alias, url", [
    pytest.param(section(HOST="cwd-host"), section(HOST="home-host"), "qzdb",
                 URL.replace("db.example.org", "home-host"), id="home file wins"),
    pytest.param(section(PASSWORD=None, TNSNAME="CWD"), "[qzdb]\npassword = from-home\n" + section("other"),
                 "qzdb", "oracle+oracledb://reader:from-home@db.example.org:1521/CWD", id="keys merge"),
    pytest.param(section().lower(), None, "qzdb", URL.lower(), id="lower-case keys"),
    pytest.param("[DEFAULT]\nport : 1522\n" + section(PORT=None), None, "qzdb",
                 URL.replace("1521", "1522"), id="default section supplies keys"),
    pytest.param(section("DEFAULT") + section("other"), None, "DEFAULT", URL,
                 id="alias names the default section"),
    pytest.param(section(PASSWORD="50%%off"), None, "qzdb", URL.replace("s3cret", "50%off"),
                 id="doubled percent"),
    pytest.param(section(TNSNAME="%(HOST)s-svc"), None, "qzdb", URL.replace("/QZDB", "/db.example.org-svc"),
                 id="interpolation"),
])
def test_url_comes_from_the_merged_files(fetching, config_dirs, driver, failing_engine, fetch_log,
                                         cwd_text, home_text, alias, url):
    config_dirs.write_cwd(cwd_text)
    if home_text is not None:
        config_dirs.write_home(home_text)
    assert fetching.conn_to_Oracle(alias) is None
    assert failing_engine.calls == [(url, {"echo": False})]
    assert fetch_log(logging.ERROR) == [CONNECTION_ERROR + "no database here"]


def test_url_keeps_values_unescaped(fetching, config_dirs, driver, failing_engine):
    config_dirs.write_cwd(section(USERNAME="qz user", PASSWORD="p/w", HOST="h", PORT="x", TNSNAME="a b"))
    fetching.conn_to_Oracle("qzdb")
    assert failing_engine.urls == ["oracle+oracledb://qz user:p/w@h:x/a b"]


@pytest.mark.parametrize("text, message", [
    pytest.param(section(HOST=None), "No option 'host' in section: 'qzdb'", id="missing key"),
    pytest.param(section(PASSWORD=None) + "[other]\nPASSWORD = x\n",
                 "No option 'password' in section: 'qzdb'", id="key only in another section"),
    pytest.param(section(HOST="a%b"), "'%' must be followed by '%' or '(', found: '%b'",
                 id="single percent"),
    pytest.param(section("DEFAULT", TNSNAME=None) + section("other"),
                 "No option 'tnsname' in section: 'DEFAULT'", id="default section lacks a key"),
])
def test_configuration_errors_are_connection_errors(fetching, config_dirs, driver, failing_engine,
                                                    fetch_log, text, message):
    config_dirs.write_cwd(text)
    alias = "DEFAULT" if text.startswith("[DEFAULT]") else "qzdb"
    assert fetching.conn_to_Oracle(alias) is None
    assert fetch_log() == [CONNECTION_ERROR + message]
    assert driver.calls == [] and failing_engine.calls == []
    assert fetching._ORACLE_THICK_MODE_READY is False


# ---------------------------------------------------------------------------
# Real connections on the test database

def test_connection_is_opened_and_tagged(fetching, config_dirs, driver, pg_engine_factory, fetch_log,
                                         pg_dictionary):
    config_dirs.write_cwd(section(HOST="cwd-host"))
    config_dirs.write_home(section(HOST="  home-host  "))
    alias = "qzdb"
    conn = fetching.conn_to_Oracle(alias)
    try:
        assert isinstance(conn, sqlalchemy.engine.Connection)
        assert not conn.closed
        assert conn.info["velmora_cache_namespace"] == "home-host"
        assert conn.info["velmora_db_alias"] is alias
        count = conn.execute(sqlalchemy.text("SELECT count(*) FROM qzdata.qz_dict_methods")).scalar()
        assert count == len(pg_dictionary["qz_dict_methods"])
    finally:
        conn.close()
    assert pg_engine_factory.calls == [(URL.replace("db.example.org", "home-host"), {"echo": False})]
    assert driver.calls == [{}]
    assert fetching._ORACLE_THICK_MODE_READY is True
    assert fetch_log() == [THICK_LINE, "home-host 已连接..."]


def test_client_is_initialised_once_per_process(fetching, config_dirs, driver, pg_engine_factory, fetch_log):
    config_dirs.write_cwd(section("first", ORACLE_CLIENT_LIB_DIR="/opt/first")
                          + section("second", HOST="other-host", ORACLE_CLIENT_LIB_DIR="/opt/second"))
    connections = [fetching.conn_to_Oracle("first"), fetching.conn_to_Oracle("second")]
    try:
        assert [c.info["velmora_db_alias"] for c in connections] == ["first", "second"]
        assert [c.info["velmora_cache_namespace"] for c in connections] == ["db.example.org", "other-host"]
    finally:
        for c in connections:
            c.close()
    assert driver.calls == [{"lib_dir": "/opt/first"}]
    assert fetch_log() == [THICK_LINE, "db.example.org 已连接...", "other-host 已连接..."]


def test_debug_lines_stay_out_at_info_level(fetching, config_dirs, driver, pg_engine_factory, caplog):
    assert fetching.logger is logging.getLogger("fetching")
    assert fetching.logger.level == logging.INFO
    caplog.set_level(logging.DEBUG)  # the root lets everything through; the area logger decides
    config_dirs.write_cwd(section())
    fetching.conn_to_Oracle("qzdb").close()
    assert [r for r in caplog.records if r.name == "fetching"] == []


# ---------------------------------------------------------------------------
# The thick-mode initialisation

@pytest.mark.parametrize("keys, expected", [
    ({}, {}),
    ({"ORACLE_CLIENT_LIB_DIR": "   "}, {}),
    ({"ORACLE_CLIENT_LIB_DIR": " /opt/instantclient \t"}, {"lib_dir": "/opt/instantclient"}),
    ({"ORACLE_CONFIG_DIR": "/etc/tns", "ORACLE_CLIENT_LIB_DIR": ""}, {"config_dir": "/etc/tns"}),
    ({"oracle_config_dir": "/etc/tns", "oracle_client_lib_dir": "/opt/ic"},
     {"lib_dir": "/opt/ic", "config_dir": "/etc/tns"}),
])
def test_init_passes_only_the_given_directories(fetching, driver, fetch_log, keys, expected):
    config = configparser.ConfigParser()
    config.read_dict({"qzdb": keys})
    assert fetching.DatabaseConnector._init_oracle_thick_mode(config, "qzdb") is None
    assert driver.calls == [expected]
    assert list(driver.calls[0]) == list(expected)
    assert fetching._ORACLE_THICK_MODE_READY is True
    assert fetch_log() == [THICK_LINE]


def test_init_does_nothing_once_the_flag_is_set(fetching, fetch_log):
    fetching.oracledb = None
    fetching._ORACLE_THICK_MODE_READY = True
    # Neither the configuration nor the driver is looked at.
    assert fetching.DatabaseConnector._init_oracle_thick_mode(None, None) is None
    assert fetch_log() == []


def test_init_without_driver_raises_and_logs_nothing(fetching, fetch_log):
    fetching.oracledb = None
    with pytest.raises(ImportError, match="^oracledb is not installed$"):
        fetching.DatabaseConnector._init_oracle_thick_mode(configparser.ConfigParser(), "qzdb")
    assert fetch_log() == []
    assert fetching._ORACLE_THICK_MODE_READY is False


def test_driver_absent_is_a_connection_error(fetching, config_dirs, failing_engine, fetch_log):
    fetching.oracledb = None
    config_dirs.write_cwd(section())
    assert fetching.conn_to_Oracle("qzdb") is None
    assert fetch_log() == [CONNECTION_ERROR + "oracledb is not installed"]
    assert failing_engine.calls == []


def test_failed_initialisation_is_tried_again(fetching, config_dirs, pg_engine_factory, fetch_log):
    driver = StubDriver(error=oracledb.DatabaseError("DPI-1047: Cannot locate a 64-bit Oracle Client library"))
    fetching.oracledb = driver
    config_dirs.write_cwd(section(ORACLE_CONFIG_DIR="/etc/tns"))
    assert fetching.conn_to_Oracle("qzdb") is None
    assert fetching._ORACLE_THICK_MODE_READY is False
    assert pg_engine_factory.calls == []
    assert fetch_log() == [CONNECTION_ERROR + "DPI-1047: Cannot locate a 64-bit Oracle Client library"]

    driver.error = None
    conn = fetching.conn_to_Oracle("qzdb")
    conn.close()
    assert driver.calls == [{"config_dir": "/etc/tns"}] * 2
    assert fetching._ORACLE_THICK_MODE_READY is True


def test_real_driver_without_client_libraries(fetching, config_dirs, failing_engine, fetch_log):
    """The installed python-oracledb finds no Oracle client on this machine."""
    assert fetching.oracledb is oracledb
    config_dirs.write_cwd(section())
    assert fetching.conn_to_Oracle("qzdb") is None
    [line] = fetch_log()
    assert line.startswith(CONNECTION_ERROR + "DPI-1047: Cannot locate")
    assert fetching._ORACLE_THICK_MODE_READY is False
    assert failing_engine.calls == []


# ---------------------------------------------------------------------------
# Name look-ups at call time

def test_conn_to_oracle_uses_the_current_connector(fetching):
    calls = []

    class Connector:
        @staticmethod
        def connect_to_oracle(db):
            calls.append(db)
            return "a connection"

    fetching.DatabaseConnector = Connector
    assert fetching.conn_to_Oracle(db="alias") == "a connection"
    assert calls == ["alias"]


def test_connect_uses_the_current_initialiser(fetching, config_dirs, failing_engine):
    connect = fetching.DatabaseConnector.connect_to_oracle
    seen = []

    class Connector:
        @staticmethod
        def _init_oracle_thick_mode(config, db):
            seen.append((config.get(db, "HOST"), db))

    fetching.DatabaseConnector = Connector
    config_dirs.write_cwd(section())
    assert connect("qzdb") is None
    assert seen == [("db.example.org", "qzdb")]
    assert failing_engine.urls == [URL]


# ---------------------------------------------------------------------------
# The password never reaches the log

PASSWORDS = [
    pytest.param("s3cretPW", "s3cretPW", id="plain"),
    pytest.param("p@ss:w/rd#1?", "p@ss:w/rd#1?", id="URL delimiters"),
    pytest.param("pä ss+wörd", "pä ss+wörd", id="blank, plus and non-ASCII"),
    pytest.param("50%%off", "50%off", id="doubled percent"),
]


@pytest.mark.parametrize("written, password", PASSWORDS)
def test_password_is_masked_in_connection_errors(fetching, config_dirs, driver, fetch_log,
                                                 written, password):
    def refuse(url):
        encoded = {urllib.parse.quote(password, safe=""), urllib.parse.quote_plus(password),
                   urllib.parse.quote(password, safe=" +")}
        raise sqlalchemy.exc.OperationalError(
            f"connect to {url}", {"dsn": url, "forms": sorted(encoded)}, ValueError(url))

    fetching.create_engine = RecordingFactory(refuse)
    config_dirs.write_cwd(section(PASSWORD=written))
    assert fetching.conn_to_Oracle("qzdb") is None
    assert fetching.create_engine.urls == [URL.replace("s3cret", password)]
    [line] = fetch_log(logging.ERROR)
    assert line.startswith(CONNECTION_ERROR)
    assert "@db.example.org:1521/QZDB" in line
    assert "***" in line
    for form in exposed_forms(password):
        assert form not in line


def exposed_forms(password):
    forms = {password, urllib.parse.quote(password, safe=""), urllib.parse.quote_plus(password),
             urllib.parse.quote(password, safe=" +"), repr(password)[1:-1]}
    for delimiter in "@:/?#":
        forms.update(piece for part in forms.copy() for piece in part.split(delimiter) if len(piece) > 1)
    return forms


def test_password_is_masked_in_interpolation_errors(fetching, config_dirs, driver, failing_engine, fetch_log):
    config_dirs.write_cwd(section(PASSWORD="abc%defg"))
    assert fetching.conn_to_Oracle("qzdb") is None
    [line] = fetch_log()
    assert line.startswith(CONNECTION_ERROR + "'%' must be followed by '%' or '(', found: ")
    assert "abc" not in line and "%defg" not in line and "defg" not in line


def test_password_is_masked_in_driver_errors(fetching, config_dirs, failing_engine, fetch_log):
    fetching.oracledb = StubDriver(error=RuntimeError("client refused password 'Tr0ub4dor&3'"))
    config_dirs.write_cwd(section(PASSWORD="Tr0ub4dor&3"))
    assert fetching.conn_to_Oracle("qzdb") is None
    assert fetch_log() == [CONNECTION_ERROR + "client refused password '***'"]
