#!/usr/bin/env python3
"""Makes a large library, the size of a big university's catalogue, for the
benchmarks: 300,000 catalogue records with 1,000,000 copies between them, 50
storage places, plus one record with 100,000 copies (a set of textbooks
registered copy by copy) and one reference record of exactly ten copies.

    bench/make-large-library.py sqlite OUT.db [--barcodes FILE]
    bench/make-large-library.py postgres [--database NAME] [--barcodes FILE]
    bench/make-large-library.py postgres-sql > load.sql

`sqlite` writes a SQLite file (replaced atomically). `postgres` loads the
server that scripts/pg-test-server.sh started, as its superuser over the
cluster's private unix socket (the ZENTOR_TEST_PG_* variables of that script
must be in the environment): it creates the database NAME (default
zentor_bench; EUC_CN, owned by the login role of the test server) afresh and
fills it with COPY. `postgres-sql` prints the same load as one psql script,
to run connected to an existing database.

The same seed gives the same rows on every run and in both databases. The
schema is that of scripts/make-demo-library.py, with PostgreSQL kinds
(integer keys, char(9)/char(1)/char(20), timestamp dates, tm_initdate a
date), and the indexes a real library database has: bm_code and cf_id as
primary keys, tm_code and tm_barcode indexed.

--barcodes FILE writes the barcodes the benchmarks look up, one per line
with its kind: `random` (a sample of ordinary copies), `ten` (a copy of the
ten-copy record) and `big` (a copy of the 100,000-copy record).
"""

import datetime as dt
import importlib.util
import io
import os
import random
import shlex
import sqlite3
import subprocess
import sys
import time

SEED = 20240611
RECORDS = 300_000
COPIES = 1_000_000
BIG_COPIES = 100_000
PLACE_COUNT = 50
SAMPLE = 20_000
FIRST_BM_CODE = 1_000_001

TODAY = dt.datetime(2026, 11, 30, 17, 0, 0)
FIRST_DAY = dt.datetime(1995, 3, 1, 8, 0, 0)
BARCODE_SWITCH = dt.datetime(2010, 9, 1)

HERE = os.path.dirname(os.path.abspath(__file__))

# Titles, authors, call numbers and ISBNs come from the demo library's
# generator, so both libraries read alike.
_source = importlib.util.spec_from_file_location(
    "make_demo_library", os.path.join(HERE, "..", "scripts", "make-demo-library.py"))
demo = importlib.util.module_from_spec(_source)
_source.loader.exec_module(demo)

SQLITE_SCHEMA = """
create table lib_bianma (bm_code integer primary key, bm_name varchar(200), bm_bookid varchar(40), bm_bookno varchar(40), bm_author varchar(100), bm_date datetime);
create table lib_cunfang (cf_id integer primary key, cf_place char(20));
create table lib_tiaoma (tm_code integer not null, tm_barcode char(9), tm_mark char(1), tm_place integer, tm_logdate datetime, tm_initdate datetime, tm_yydate datetime);
"""
SQLITE_INDEXES = """
create index ix_tiaoma_barcode on lib_tiaoma(tm_barcode);
create index ix_tiaoma_code on lib_tiaoma(tm_code);
analyze;
"""

PG_SCHEMA = """
create table lib_bianma (bm_code integer primary key, bm_name varchar(200), bm_bookid varchar(40), bm_bookno varchar(40), bm_author varchar(100), bm_date timestamp);
create table lib_cunfang (cf_id integer primary key, cf_place char(20));
create table lib_tiaoma (tm_code integer not null, tm_barcode char(9), tm_mark char(1), tm_place integer, tm_logdate timestamp, tm_initdate date, tm_yydate timestamp);
"""
PG_INDEXES = """
create index ix_tiaoma_barcode on lib_tiaoma(tm_barcode);
create index ix_tiaoma_code on lib_tiaoma(tm_code);
"""
PG_ANALYZE = "analyze lib_cunfang;\nanalyze lib_bianma;\nanalyze lib_tiaoma;\n"

BUILDINGS = ["中文书库", "外文书库", "密集书库", "保存本库", "过刊库", "样本书库",
             "工具书阅览室", "教师阅览室", "特藏室", "东区书库"]
FLOORS = ["一楼", "二楼", "三楼", "四楼", "五楼"]


def places():
    """50 storage places; cf_place is char(20): at most 10 Chinese characters."""
    out = []
    for b in BUILDINGS:
        for f in FLOORS:
            out.append((len(out) + 1, b + f))
    return out[:PLACE_COUNT]


def gb(text):
    # GB2312 as PostgreSQL maps it has the katakana middle dot, not U+00B7.
    return text.replace("\u00b7", "\u30fb")


def fmt(when):
    return when.strftime("%Y-%m-%d %H:%M:%S") if when is not None else None


def copy_counts(rng):
    """Copies per ordinary record, summing to COPIES exactly; at least one each."""
    counts = rng.choices([1, 2, 3, 4, 5, 6, 8, 10], weights=[20, 25, 20, 14, 9, 5, 4, 3], k=RECORDS)
    diff = COPIES - sum(counts)
    while diff != 0:
        i = rng.randrange(RECORDS)
        if diff > 0 and counts[i] < 12:
            counts[i] += 1
            diff -= 1
        elif diff < 0 and counts[i] > 1:
            counts[i] -= 1
            diff += 1
    return counts


class LargeLibrary:
    """Records first (kept: 300,000 small rows), copies streamed from them."""

    def __init__(self):
        rng = random.Random(SEED)
        self.demo_lib = demo.Library(rng)
        self.records = []   # rows of lib_bianma
        self.plans = []     # (class number, barcode prefix, copies, bm_date) per record
        counts = copy_counts(rng)
        days = sorted(demo.random_day(rng, FIRST_DAY, TODAY - dt.timedelta(days=60)) for _ in range(RECORDS))
        for i in range(RECORDS):
            title, cls, author, prefix = self.demo_lib.make_title()
            bm_date = days[i] if rng.random() > 0.002 else None
            self._add_record(rng, title, cls, author, bm_date, prefix, counts[i])
        # A set of textbooks handed to every student, each copy registered.
        self._add_record(rng, "大学计算机基础（第5版）", "TP3", "王立新，陈晓红主编",
                         dt.datetime(2021, 8, 23), "A", BIG_COPIES)
        self.big_code = self.records[-1][0]
        self.ten_code = next(r[0] for r, p in zip(self.records, self.plans) if p[2] == 10)
        self.copy_seed = rng.randrange(2**31)
        self.sample_seed = rng.randrange(2**31)

    def _add_record(self, rng, title, cls, author, bm_date, prefix, count):
        code = FIRST_BM_CODE + len(self.records)
        isbn = demo.isbn13(rng, rng.choice(demo.PUBLISHERS))
        self.records.append((code, gb(title), isbn, self.demo_lib.call_number(cls), gb(author), fmt(bm_date)))
        if prefix == "A" and bm_date is not None and bm_date < BARCODE_SWITCH:
            prefix = ""
        self.plans.append((cls, prefix, count, bm_date))

    def copies(self):
        """Rows of lib_tiaoma, in the order of the records; dates as text."""
        rng = random.Random(self.copy_seed)
        next_barcode = {"A": 10000001, "B": 20000001, "": 300000001}
        place_ids = list(range(1, PLACE_COUNT + 1))
        foreign = place_ids[5:15]
        marks = ["0"] * 72 + ["1"] * 20 + ["A"] * 5 + ["2"] * 3
        for rec, (cls, prefix, count, bm_date) in zip(self.records, self.plans):
            code = rec[0]
            base = bm_date or demo.random_day(rng, FIRST_DAY, TODAY)
            initdate = (base - dt.timedelta(days=rng.randint(1, 30))).replace(hour=0, minute=0, second=0)
            logdate = min(base + dt.timedelta(days=rng.randint(1, 45)), TODAY).replace(hour=0, minute=0, second=0)
            init_text, log_text = fmt(initdate), fmt(logdate)
            home = rng.choice(foreign if prefix == "B" else place_ids)
            n = next_barcode[prefix]
            next_barcode[prefix] = n + count
            for k in range(count):
                barcode = f"{prefix}{n + k:08d}" if prefix else f"{n + k:09d}"
                place = home if rng.random() < 0.8 else rng.choice(place_ids)
                yydate = fmt(demo.random_day(rng, logdate, TODAY)) if rng.random() < 0.05 else None
                yield (code, barcode, rng.choice(marks), place, log_text, init_text, yydate)

    def lookups(self):
        """(kind, barcode) pairs that the benchmarks look up."""
        rng = random.Random(self.sample_seed)
        ordinary = COPIES
        picks = set(rng.sample(range(ordinary), SAMPLE))
        out, ten, big = [], None, None
        for i, row in enumerate(self.copies()):
            if i in picks:
                out.append(("random", row[1]))
            if ten is None and row[0] == self.ten_code:
                ten = row[1]
            if big is None and row[0] == self.big_code:
                big = row[1]
                break
        rng.shuffle(out)
        return [("big", big), ("ten", ten)] + out


def write_barcodes(lib, path):
    if not path:
        return
    rows = lib.lookups()
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for kind, barcode in rows:
            f.write(f"{kind} {barcode}\n")
    os.replace(tmp, path)


def make_sqlite(lib, out):
    out = os.path.abspath(out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("pragma journal_mode = off")
    db.execute("pragma synchronous = off")
    db.executescript(SQLITE_SCHEMA)
    with db:
        db.executemany("insert into lib_cunfang values (?, ?)", places())
        db.executemany("insert into lib_bianma values (?, ?, ?, ?, ?, ?)", lib.records)
        db.executemany("insert into lib_tiaoma values (?, ?, ?, ?, ?, ?, ?)", lib.copies())
    db.executescript(SQLITE_INDEXES)
    db.execute("pragma journal_mode = delete")
    db.close()
    os.replace(tmp, out)


def copy_field(value):
    if value is None:
        return "\\N"
    return str(value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def pg_script(lib, f):
    """The whole load as a psql script (UTF-8) on the text stream f."""
    f.write("set client_encoding = 'UTF8';\nset client_min_messages = warning;\nbegin;\n")
    f.write("drop table if exists lib_tiaoma, lib_bianma, lib_cunfang;\n")
    f.write(PG_SCHEMA)
    f.write("copy lib_cunfang from stdin;\n")
    for row in places():
        f.write("\t".join(map(copy_field, row)) + "\n")
    f.write("\\.\ncopy lib_bianma from stdin;\n")
    for row in lib.records:
        f.write("\t".join(map(copy_field, row)) + "\n")
    f.write("\\.\ncopy lib_tiaoma from stdin;\n")
    for code, barcode, mark, place, logdate, initdate, yydate in lib.copies():
        # tm_initdate is a date column here: the day alone.
        f.write(f"{code}\t{barcode}\t{mark}\t{place}\t{logdate or chr(92) + 'N'}\t"
                f"{initdate[:10] if initdate else chr(92) + 'N'}\t{yydate or chr(92) + 'N'}\n")
    f.write("\\.\n")
    f.write(PG_INDEXES)
    f.write("commit;\n" + PG_ANALYZE)


def pg_env(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"make-large-library: {name} is not set; "
                         "eval \"$(bash scripts/pg-test-server.sh start DIR)\" first")
    return value


def psql_command(database):
    sock = pg_env("ZENTOR_TEST_PG_SOCKET_DIR")
    port = pg_env("ZENTOR_TEST_PG_PORT")
    pg_bin = pg_env("ZENTOR_TEST_PG_BIN")
    osuser = os.environ.get("ZENTOR_TEST_PG_OSUSER", "")
    cmd = [os.path.join(pg_bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
           "-h", sock, "-p", port, "-U", "postgres", "-d", database]
    if os.geteuid() == 0 and osuser and osuser != "root":
        cmd = ["runuser", "-u", osuser, "--"] + cmd
    return cmd


def make_postgres(lib, database):
    owner = pg_env("ZENTOR_TEST_PG_USER")
    env = dict(os.environ, PGCLIENTENCODING="UTF8")
    setup = (f"drop database if exists {database};\n"
             f"create database {database} owner {owner} encoding 'EUC_CN' "
             "lc_collate 'C' lc_ctype 'C' template template0;\n")
    subprocess.run(psql_command("postgres"), input=setup.encode(), env=env, check=True, cwd="/")
    proc = subprocess.Popen(psql_command(database), stdin=subprocess.PIPE, env=env, cwd="/")
    stream = io.TextIOWrapper(proc.stdin, encoding="utf-8", write_through=False)
    stream.write(f"set role {owner};\n")
    pg_script(lib, stream)
    stream.close()
    if proc.wait() != 0:
        raise SystemExit("make-large-library: psql failed to load the library")


def main(argv):
    args = argv[1:]
    barcodes = None
    database = "zentor_bench"
    rest = []
    while args:
        a = args.pop(0)
        if a == "--barcodes" and args:
            barcodes = args.pop(0)
        elif a == "--database" and args:
            database = args.pop(0)
        else:
            rest.append(a)
    usage = (f"usage: {argv[0]} sqlite OUT.db [--barcodes FILE]\n"
             f"       {argv[0]} postgres [--database NAME] [--barcodes FILE]\n"
             f"       {argv[0]} postgres-sql > load.sql")
    if not rest or rest[0] not in ("sqlite", "postgres", "postgres-sql"):
        print(usage, file=sys.stderr)
        return 2
    if not database.isidentifier() or database.lower() != database:
        print("make-large-library: --database takes a plain lower-case name", file=sys.stderr)
        return 2
    start = time.monotonic()
    lib = LargeLibrary()
    if rest[0] == "sqlite":
        if len(rest) != 2:
            print(usage, file=sys.stderr)
            return 2
        make_sqlite(lib, rest[1])
        where = rest[1]
    elif rest[0] == "postgres":
        make_postgres(lib, database)
        where = f"PostgreSQL database {database} on port {os.environ['ZENTOR_TEST_PG_PORT']}"
    else:
        out = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8")
        pg_script(lib, out)
        out.flush()
        where = "standard output"
    write_barcodes(lib, barcodes)
    print(f"make-large-library: {len(lib.records)} records, {COPIES + BIG_COPIES} copies, "
          f"{PLACE_COUNT} places -> {where} in {time.monotonic() - start:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
