"""The sample observation database: a throw-away PostgreSQL server with
generated data, standing in for the network's Oracle database. The test suite
(through tests/pgdb.py) and the demo both start it from here.

The server is started from the system's PostgreSQL binaries in a temporary
directory, listens only on a unix socket there (no TCP port), runs with
durability switched off for speed, and is stopped and deleted by ``stop()``
(or when the process that started it dies). When the tests run as root it runs as the unprivileged user
``nobody``, as PostgreSQL demands.

The database mimics the Oracle schema the system reads:

* schema ``qzdata`` with the five dictionary tables, names and columns created
  unquoted, so that the system's upper-case SQL
  (``SELECT STATIONID ... FROM QZDATA.QZ_DICT_STATIONS``) works; results come
  back with lower-case labels;
* a view ``all_tables`` (owner, table_name, upper case like Oracle's
  ALL_TABLES) over the tables of ``qzdata``, which picks up tables added later;
* data tables of the three database kinds at the four sample rates
  (``DATA_TABLES``), named, as on the network's database, so that the kind
  code, the rate id and the method code occur in the name;
* connections whose cursors accept Oracle's named binds (``:name``) with a dict
  of parameters, the way the system writes them (see ``OracleBindCursor``).

Every row is generated deterministically (``DICTIONARY``, ``DATA_TABLES``);
nothing is copied from a real network.
"""
from __future__ import annotations

import collections.abc
import dataclasses
import datetime
import gzip
import os
import pathlib
import pwd
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time

import psycopg2
import psycopg2.extensions

SUPERUSER = "velmora"
DATABASE = "qzdb"
PORT = 5432  # only names the socket file; the server opens no TCP port


# ---------------------------------------------------------------------------
# Oracle-style named binds on psycopg2

_BIND = re.compile(r"(?<![:\w]):([A-Za-z_]\w*)")


def oracle_binds_to_pyformat(statement: str) -> str | None:
    """``statement`` with its ``:name`` binds as ``%(name)s`` and every ``%``
    doubled, or None when it holds no such bind outside quoted text.

    Quoted literals ('...') and quoted identifiers ("...") are left alone,
    and so are ``::type`` casts.
    """
    pieces = []
    found = False
    position = 0
    for match in re.finditer(r"'(?:[^']|'')*'?|\"(?:[^\"]|\"\")*\"?", statement):
        plain = statement[position:match.start()]
        found = found or _BIND.search(plain) is not None
        pieces.append(_BIND.sub(lambda m: "\0" + m.group(1) + "\1", plain))
        pieces.append(match.group(0))
        position = match.end()
    tail = statement[position:]
    found = found or _BIND.search(tail) is not None
    pieces.append(_BIND.sub(lambda m: "\0" + m.group(1) + "\1", tail))
    if not found:
        return None
    joined = "".join(pieces).replace("%", "%%")
    return joined.replace("\0", "%(").replace("\1", ")s")


class OracleBindCursor(psycopg2.extensions.cursor):
    """A cursor that also takes Oracle's ``:name`` binds with a dict of values.

    psycopg2 only speaks ``%(name)s``. A statement given with a mapping of
    values whose text holds ``:name`` binds is rewritten before it is sent.
    SQLAlchemy hands raw driver statements (``exec_driver_sql``, which pandas
    uses for plain SQL text) on with a read-only mapping, empty when there
    are no parameters; psycopg2 would then read every ``%`` of the statement
    as a placeholder. Such a mapping is passed as a plain dict, and as no
    parameters at all when it is empty, so that ``%`` stays a plain character
    as on Oracle. (Statements SQLAlchemy compiles itself come with a plain
    dict and their ``%`` already doubled.)
    Anything else passes unchanged.
    """

    @staticmethod
    def _translate(query, params):
        if not isinstance(params, collections.abc.Mapping):
            return query, params
        if type(params) is not dict:  # SQLAlchemy's immutabledict of a driver statement
            params = dict(params) or None
        if params is not None and isinstance(query, str):
            rewritten = oracle_binds_to_pyformat(query)
            if rewritten is not None:
                return rewritten, params
        return query, params

    def execute(self, query, vars=None):
        return super().execute(*self._translate(query, vars))

    def executemany(self, query, vars_list):
        vars_list = list(vars_list)
        if not vars_list:
            return super().executemany(query, vars_list)
        translated = [self._translate(query, entry) for entry in vars_list]
        return super().executemany(translated[0][0], [entry for _, entry in translated])


# ---------------------------------------------------------------------------
# Dictionary data

# (province code, province, longitude, latitude, places)
_PROVINCES = [
    ("11", "北京", 116.3, 40.1, ["白家疃", "昌平", "十三陵", "延庆", "通州", "平谷"]),
    ("12", "天津", 117.3, 39.3, ["蓟县", "宝坻", "静海", "徐庄子"]),
    ("13", "河北", 115.5, 39.0, ["怀来", "昌黎", "易县", "唐山", "大柏舍", "赤城"]),
    ("14", "山西", 112.5, 37.8, ["代县", "太原", "临汾", "夏县"]),
    ("15", "内蒙古", 111.7, 40.8, ["呼和浩特", "包头", "乌加河"]),
    ("32", "江苏", 118.8, 32.1, ["南京", "高邮", "新沂"]),
    ("35", "福建", 118.1, 24.5, ["厦门", "永安", "泉州"]),
    ("37", "山东", 117.0, 36.6, ["泰安", "郯城", "聊城", "大山"]),
    ("51", "四川", 103.2, 30.5, ["姑咱", "成都", "康定", "西昌", "汶川"]),
    ("53", "云南", 101.5, 25.0, ["昆明", "通海", "大理", "腾冲", "楚雄"]),
    ("62", "甘肃", 103.8, 36.1, ["兰州", "天水", "嘉峪关", "高台"]),
    ("65", "新疆", 87.6, 43.8, ["乌鲁木齐", "库尔勒", "喀什", "温泉"]),
]

# (method id, method name, [(item id, item name, unit)])
_METHODS = [
    ("211", "水平摆倾斜", [("2111", "水平摆倾斜NS", "ms"), ("2112", "水平摆倾斜EW", "ms")]),
    ("212", "垂直摆倾斜", [("2121", "垂直摆倾斜NS", "ms"), ("2122", "垂直摆倾斜EW", "ms")]),
    ("213", "水管倾斜", [("2131", "水管倾斜NS", "ms"), ("2132", "水管倾斜EW", "ms")]),
    ("214", "体应变", [("2141", "体应变", "10^-10")]),
    ("231", "钻孔应变", [("2311", "钻孔应变", "10^-10"), ("2312", "分量钻孔应变", "10^-10")]),
    ("311", "地磁", [("3111", "地磁总强度F", "nT"), ("3112", "地磁垂直分量Z", "nT")]),
    ("312", "地电阻率", [("3121", "地电阻率NS", "Ω·m"), ("3122", "地电阻率EW", "Ω·m"),
                        ("3123", "地电阻率NE", "Ω·m")]),
    ("313", "地电场", [("3131", "地电场NS", "mV/km"), ("3132", "地电场EW", "mV/km")]),
    ("411", "水位", [("4111", "动水位", "m"), ("4112", "水位", "m")]),
    ("412", "水温", [("4121", "水温", "℃")]),
    ("413", "氡", [("4131", "水氡", "Bq/L"), ("4132", "气氡", "Bq/L")]),
    ("414", "汞", [("4141", "水汞", "ng/L")]),
    ("417", "辅助观测", [("4171", "气压", "hPa"), ("4172", "气温", "℃"), ("4173", "降雨量", "mm")]),
]

_POINT_NAMES = ["主井", "1号测点", "2号测点", "观测山洞", "测道A"]

# Table name -> column definitions, in the order the system's queries read them.
DICTIONARY_COLUMNS = {
    "qz_dict_methods": [("methodid", "varchar(8)"), ("methodname", "varchar(64)")],
    "qz_dict_stations": [("stationid", "varchar(8)"), ("stationname", "varchar(64)"),
                         ("longitude", "double precision"), ("latitude", "double precision")],
    "qz_dict_stationpoints": [("stationid", "varchar(8)"), ("pointid", "varchar(4)"),
                              ("pointname", "varchar(64)")],
    "qz_dict_items": [("itemid", "varchar(8)"), ("itemname", "varchar(64)"), ("unit", "varchar(16)")],
    "qz_dict_stationitems": [("stationid", "varchar(8)"), ("itemid", "varchar(8)")],
}


def generate_dictionary(seed: int = 20240601) -> dict[str, list[tuple]]:
    """The dictionary rows, table name -> rows in DICTIONARY_COLUMNS order.

    The same seed always gives the same rows. Every method has at least one
    station observing it, so every method code appears in the station items.
    """
    rng = random.Random(seed)
    methods = [(mid, name) for mid, name, _ in _METHODS]
    items = [item for _, _, method_items in _METHODS for item in method_items]
    stations, points, stationitems = [], [], []
    for code, province, lon, lat, places in _PROVINCES:
        for serial, place in enumerate(places, start=1):
            stationid = f"{code}{serial:03d}"
            stations.append((stationid, province + place,
                             round(lon + rng.uniform(-0.8, 0.8), 4),
                             round(lat + rng.uniform(-0.6, 0.6), 4)))
            for number in range(1, rng.randint(1, 3) + 1):
                points.append((stationid, str(number), rng.choice(_POINT_NAMES)))
            chosen = rng.sample(items, rng.randint(2, 6))
            stationitems.extend((stationid, itemid) for itemid, _, _ in chosen)
    observed = {itemid[:3] for _, itemid in stationitems}
    for index, (mid, _, method_items) in enumerate(_METHODS):
        if mid not in observed:
            stationitems.append((stations[index % len(stations)][0], method_items[0][0]))
    return {
        "qz_dict_methods": methods,
        "qz_dict_stations": stations,
        "qz_dict_stationpoints": points,
        "qz_dict_items": items,
        "qz_dict_stationitems": stationitems,
    }


DICTIONARY = generate_dictionary()


# ---------------------------------------------------------------------------
# Observation data

DATA_START = datetime.datetime(2024, 1, 1)
SAMPLES_PER_DAY = {"02": 86400, "01": 1440, "60": 24, "90": 1}

# The SQL types of the stored SAMPLERATE: numbers in some tables, text in others.
_RATE_TYPES = {"integer": "integer", "number": "numeric(3,1)", "text": "varchar(4)"}


@dataclasses.dataclass(frozen=True)
class DataPlan:
    """How one data table is generated."""

    name: str
    method: str           # method code: the first three characters of its item ids
    rate: str             # rate id: "02", "01", "60" or "90"
    samplerate: str | None  # "integer", "number", "text", or None: no SAMPLERATE column
    packed: bool = False  # OBSVALUE gzip-packed in a bytes column
    stations: int = 3
    days: int = 7
    remark: bool = False  # a REMARK text column, holding the whole-day gap marker on gap days


DATA_PLANS = [
    DataPlan("QZ_DYS_01_411", "411", "01", "integer", remark=True),
    DataPlan("QZ_DYS_01_411_DEV_BAK", "411", "01", "integer", stations=1, days=2),
    DataPlan("QZ_DYS_01_212", "212", "01", "text", packed=True),
    DataPlan("QZ_DYS_01_417", "417", "01", "text", stations=2, days=3),
    DataPlan("QZ_DYS_02_312", "312", "02", "text", stations=1, days=3),
    DataPlan("QZ_DYS_60_411", "411", "60", None),
    DataPlan("QZ_DYS_60_413", "413", "60", None),
    DataPlan("QZ_DYS_90_411", "411", "90", "number"),
    DataPlan("QZ_DYU_01_411", "411", "01", "number"),
    DataPlan("QZ_DYU_60_212", "212", "60", "text"),
    DataPlan("QZ_CP_90_411_AVG", "411", "90", "text"),
    DataPlan("QZ_CP_60_411_INS", "411", "60", "text"),
    DataPlan("QZ_CP_90_411_STD", "411", "90", "text"),
]

GAP_MARKER = "NULLALL"


def stations_observing(method: str, count: int, dictionary=None) -> list[tuple[str, list[str]]]:
    """Up to ``count`` stations observing items of ``method``: (station id,
    its item ids of that method), in station-item order."""
    dictionary = dictionary or DICTIONARY
    found: dict[str, list[str]] = {}
    for stationid, itemid in dictionary["qz_dict_stationitems"]:
        if itemid.startswith(method) and (stationid in found or len(found) < count):
            found.setdefault(stationid, [])
            if itemid not in found[stationid]:
                found[stationid].append(itemid)
    return list(found.items())


def sample_text(rng: random.Random, level: float, samples: int, null_share: float = 0.01,
                spike_share: float = 0.002) -> str:
    """``samples`` values of a slow random walk around ``level``, three
    decimals, separated by single blanks; about ``null_share`` of them "NULL"
    and about ``spike_share`` of them single-sample spikes (outliers)."""
    words = []
    value = level
    for _ in range(samples):
        value += rng.gauss(0.0, 0.02)
        if rng.random() < null_share:
            words.append("NULL")
        elif rng.random() < spike_share:
            words.append(f"{value + rng.choice((-1, 1)) * rng.uniform(5.0, 20.0):.3f}")
        else:
            words.append(f"{value:.3f}")
    return " ".join(words)


def data_columns(plan: DataPlan) -> list[tuple[str, str]]:
    columns = [("stationid", "integer"), ("pointid", "varchar(4)"), ("itemid", "varchar(8)"),
               ("startdate", "timestamp"), ("obsvalue", "bytea" if plan.packed else "text")]
    if plan.samplerate:
        columns.append(("samplerate", _RATE_TYPES[plan.samplerate]))
    if plan.remark:
        columns.append(("remark", "varchar(64)"))
    return columns


def generate_data_table(plan: DataPlan, seed: int = 20240601, dictionary=None) -> list[tuple]:
    """The rows of one data table, in DATA columns order (``data_columns``).

    Every record holds a day. The first station's third day is a whole-day gap
    (the marker alone); the second station's second day has no value at all;
    the other records hold a day of samples with a few "NULL" among them.
    """
    rng = random.Random(f"{seed}:{plan.name}")
    samples = SAMPLES_PER_DAY[plan.rate]
    stored_rate = {"integer": int(plan.rate), "number": float(plan.rate), "text": plan.rate}.get(plan.samplerate)
    rows = []
    for s, (stationid, itemids) in enumerate(stations_observing(plan.method, plan.stations, dictionary)):
        for itemid in itemids:
            level = rng.uniform(10.0, 500.0)
            for day in range(plan.days):
                gap = s == 0 and day == 2
                if gap:
                    text = GAP_MARKER
                elif s == 1 and day == 1:
                    text = None
                else:
                    text = sample_text(rng, level, samples)
                value = gzip.compress(text.encode(), mtime=0) if plan.packed and text is not None else text
                row = [int(stationid), "1", itemid, DATA_START + datetime.timedelta(days=day), value]
                if plan.samplerate:
                    row.append(stored_rate)
                if plan.remark:
                    row.append(GAP_MARKER if gap else "正常")
                rows.append(tuple(row))
    return rows


def generate_data_tables(seed: int = 20240601) -> dict[str, tuple[list[tuple[str, str]], list[tuple]]]:
    """Table name -> (columns, rows) of every data table."""
    return {plan.name: (data_columns(plan), generate_data_table(plan, seed)) for plan in DATA_PLANS}


DATA_TABLES = generate_data_tables()

_ALL_TABLES_VIEW = """
CREATE VIEW public.all_tables AS
    SELECT upper(schemaname)::varchar(128) AS owner, upper(tablename)::varchar(128) AS table_name
    FROM pg_catalog.pg_tables
    WHERE schemaname = 'qzdata'
"""


def create_table(cursor, table: str, columns, rows=(), schema: str = "qzdata") -> None:
    """Create ``schema.table`` (unquoted names) with ``columns`` given as
    (name, SQL type) pairs, and insert ``rows`` (tuples in column order)."""
    names = [name for name, _ in columns]
    definition = ", ".join(f"{name} {sqltype}" for name, sqltype in columns)
    cursor.execute(f"CREATE TABLE {schema}.{table} ({definition})")
    rows = list(rows)
    if rows:
        placeholders = ", ".join(["%s"] * len(names))
        cursor.executemany(f"INSERT INTO {schema}.{table} ({', '.join(names)}) VALUES ({placeholders})",
                           rows)


def load_schema(dsn: dict) -> None:
    """Create schema qzdata, the dictionary tables and the data tables with
    their rows, and the view all_tables."""
    with psycopg2.connect(**dsn) as connection, connection.cursor() as cursor:
        cursor.execute("CREATE SCHEMA qzdata")
        for table, columns in DICTIONARY_COLUMNS.items():
            create_table(cursor, table, columns, DICTIONARY[table])
        for table, (columns, rows) in DATA_TABLES.items():
            create_table(cursor, table.lower(), columns, rows)
        cursor.execute(_ALL_TABLES_VIEW)
    connection.close()


# ---------------------------------------------------------------------------
# The server

class ServerError(RuntimeError):
    """The test server could not be started."""


def find_bindir() -> pathlib.Path:
    wanted = os.environ.get("VELMORA_PG_BINDIR")
    candidates = [pathlib.Path(wanted)] if wanted else sorted(
        pathlib.Path("/usr/lib/postgresql").glob("*/bin"),
        key=lambda p: int(p.parent.name) if p.parent.name.isdigit() else 0, reverse=True)
    for candidate in candidates:
        if (candidate / "initdb").exists() and (candidate / "postgres").exists():
            return candidate
    raise ServerError("no PostgreSQL server binaries found under /usr/lib/postgresql "
                      "(scripts/setup.sh installs them; VELMORA_PG_BINDIR overrides)")


@dataclasses.dataclass
class Server:
    directory: pathlib.Path
    process: subprocess.Popen
    log: pathlib.Path

    @property
    def socket_dir(self) -> str:
        return str(self.directory)

    @property
    def dsn(self) -> dict:
        """Keyword arguments of psycopg2.connect for the test database."""
        return {"host": self.socket_dir, "port": PORT, "user": SUPERUSER, "dbname": DATABASE}

    @property
    def url(self) -> str:
        """The SQLAlchemy URL of the test database."""
        return (f"postgresql+psycopg2://{SUPERUSER}@/{DATABASE}"
                f"?host={self.socket_dir}&port={PORT}")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def _as_server_user(command: list[str], stop_with_parent: bool = False) -> list[str]:
    """Root may not run PostgreSQL: drop to ``nobody`` for it. With
    ``stop_with_parent`` the command gets SIGINT (a fast shutdown for the
    server) when the test process dies without stopping it."""
    setpriv = shutil.which("setpriv")
    prefix = [setpriv, "--pdeathsig=SIGINT"] if stop_with_parent and setpriv else []
    if os.geteuid() == 0:
        if not setpriv:
            raise ServerError("setpriv (util-linux) is needed to run the server as nobody")
        user = pwd.getpwnam("nobody")
        prefix = (prefix or [setpriv]) + [f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
    return prefix + ["--"] + command if prefix else command


def _log_tail(log: pathlib.Path) -> str:
    try:
        return log.read_text(errors="replace")[-3000:]
    except OSError:
        return "(no server log)"


def start_server(timeout: float = 60.0) -> Server:
    """Initialise a cluster in a new temporary directory, start it, create the
    test database and load the schema. Raises ServerError when that fails."""
    bindir = find_bindir()
    # /tmp: short enough for the socket path, and open to the server user.
    directory = pathlib.Path(tempfile.mkdtemp(prefix="velmora-pg-", dir="/tmp" if os.path.isdir("/tmp") else None))
    data = directory / "data"
    log = directory / "server.log"
    try:
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chown(directory, user.pw_uid, user.pw_gid)
        env = dict(os.environ, LC_ALL="C", LANG="C")
        env.pop("PGDATA", None)
        init = subprocess.run(
            _as_server_user([str(bindir / "initdb"), "-D", str(data), "-U", SUPERUSER, "--auth=trust",
                             "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"]),
            cwd=directory, env=env, capture_output=True, text=True, timeout=timeout)
        if init.returncode != 0:
            raise ServerError(f"initdb failed ({init.returncode}): {init.stderr or init.stdout}")
        options = {
            "listen_addresses": "",
            "unix_socket_directories": str(directory),
            "port": str(PORT),
            "fsync": "off",
            "synchronous_commit": "off",
            "full_page_writes": "off",
            "shared_buffers": "16MB",
            "max_connections": "40",
            "logging_collector": "off",
        }
        arguments = [str(bindir / "postgres"), "-D", str(data)]
        for key, value in options.items():
            arguments += ["-c", f"{key}={value}"]
        log_file = open(log, "wb")
        try:
            process = subprocess.Popen(_as_server_user(arguments, stop_with_parent=True), cwd=directory, env=env,
                                       stdout=log_file, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        finally:
            log_file.close()
        server = Server(directory, process, log)
        try:
            _wait_until_ready(server, timeout)
            admin = dict(server.dsn, dbname="postgres")
            connection = psycopg2.connect(**admin)
            connection.autocommit = True
            with connection.cursor() as cursor:
                cursor.execute(f"CREATE DATABASE {DATABASE}")
            connection.close()
            load_schema(server.dsn)
        except BaseException:
            server.stop()
            raise
        return server
    except ServerError:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    except (OSError, subprocess.SubprocessError, psycopg2.Error, KeyError) as exc:
        shutil.rmtree(directory, ignore_errors=True)
        raise ServerError(f"{type(exc).__name__}: {exc}") from exc


def _wait_until_ready(server: Server, timeout: float) -> None:
    deadline = time.monotonic() + timeout
    admin = dict(server.dsn, dbname="postgres")
    while True:
        if server.process.poll() is not None:
            raise ServerError(f"postgres exited with {server.process.returncode}:\n{_log_tail(server.log)}")
        try:
            psycopg2.connect(connect_timeout=2, **admin).close()
            return
        except psycopg2.OperationalError as exc:
            if time.monotonic() > deadline:
                raise ServerError(f"postgres did not accept connections: {exc}\n{_log_tail(server.log)}")
            time.sleep(0.05)
