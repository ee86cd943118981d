"""Writes and reads the service's database file from outside, the way another tool would."""
import sqlite3
from datetime import datetime, timedelta, timezone


def connect(service):
    con = sqlite3.connect(str(service.db_path), timeout=10, isolation_level=None)
    return con


def execute(service, sql, params=()):
    con = connect(service)
    try:
        return con.execute(sql, params).fetchall()
    finally:
        con.close()


def executemany(service, sql, rows):
    con = connect(service)
    try:
        con.execute("BEGIN")
        con.executemany(sql, rows)
        con.execute("COMMIT")
    finally:
        con.close()


def stamp(dt):
    """The service's time form: UTC, +00:00, shortest of 0/3/6 fractional digits."""
    dt = dt.astimezone(timezone.utc)
    base = dt.strftime("%Y-%m-%dT%H:%M:%S")
    us = dt.microsecond
    if us == 0:
        frac = ""
    elif us % 1000 == 0:
        frac = ".%03d" % (us // 1000)
    else:
        frac = ".%06d" % us
    return base + frac + "+00:00"


def ago(**kw):
    return stamp(datetime.now(timezone.utc) - timedelta(**kw))


DEVICE_COLUMNS = ("id", "name", "hostname", "ip", "mac", "vendor", "device_type", "is_blocked", "is_new",
                  "first_seen", "last_seen", "open_ports")


def insert_device(service, **values):
    row = {"name": None, "hostname": None, "ip": "192.168.1.10", "mac": "AA:BB:CC:DD:EE:01", "vendor": None,
           "device_type": "unknown", "is_blocked": 0, "is_new": 1, "first_seen": "2025-01-01T00:00:00+00:00",
           "last_seen": "2025-01-01T00:00:00+00:00", "open_ports": "[]"}
    row.update(values)
    execute(service, "INSERT INTO devices (%s) VALUES (%s)" % (", ".join(DEVICE_COLUMNS),
                                                              ", ".join("?" * len(DEVICE_COLUMNS))),
            [row[c] for c in DEVICE_COLUMNS])
