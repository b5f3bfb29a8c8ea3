"""Observation-log tables on the test database.

Log tables carry "DLG" and a method code in their names and an event type in
their column EVTID; station ids are numbers, as in the sample data tables.
Those made here serve two methods: 313 (地电场, items 3131/3132) and 411
(水位, items 4111/4112); a development copy of the 313 table ("_DEV_" in its
name) holds rows that must never be read.
"""
import datetime

import pandas as pd

COLUMNS = [("STATIONID", "integer"), ("POINTID", "varchar(4)"), ("ITEMID", "varchar(8)"),
           ("STARTDATE", "timestamp"), ("EVTID", "integer"), ("EVTCONTENT", "varchar(200)")]
LABELS = [name.lower() for name, _ in COLUMNS]


def _row(station, item, day, hour, event, content):
    return (station, "1", item, datetime.datetime(2024, 5, day, hour), event, content)


# Table name (as created; the catalogue gives it in upper case) -> rows.
LOG_TABLES = {
    "dlg_313_evt": [
        _row(12004, "3131", 1, 9, 313, "电极检修"),
        _row(37003, "3132", 1, 14, 313, "线路更换"),
        _row(12004, "3131", 2, 23, 313, "雷击"),
        _row(12004, "3131", 1, 10, 314, "标定"),
        _row(37003, "3131", 3, 0, 313, "次日"),
    ],
    "dlg_313_dev_evt": [
        _row(12004, "3131", 1, 9, 313, "开发库"),
    ],
    "dlg_411_evt": [
        _row(12004, "4112", 2, 8, 313, "水泵停机"),
        _row(13003, "4111", 1, 6, 313, "仪器更换"),
    ],
}


def create_log_tables(pg_tables, names=tuple(LOG_TABLES)):
    """Create the log tables `names` with their rows for one test."""
    for name in names:
        pg_tables.create(name, COLUMNS, LOG_TABLES[name])


def expected_logs(tables, first_day, last_day, event=313, stations=None, items=None):
    """The rows of `tables`, in that order, inside the day range (both whole)
    with the event type, and the station and item ids when given, as a frame
    with lower-case labels."""
    rows = [row for table in tables for row in LOG_TABLES[table]
            if first_day <= row[3].day <= last_day and row[4] == event
            and (stations is None or row[0] in stations) and (items is None or row[2] in items)]
    return pd.DataFrame(rows, columns=LABELS)
