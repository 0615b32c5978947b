#!/usr/bin/env python3
"""Makes a large library, the size of a big university's catalogue, for the
benchmarks: 300,000 catalogue records with 1,000,000 copies between them, 50
storage places, plus one record with 100,000 copies (a set of textbooks
registered copy by copy) and one reference record of exactly ten copies.
The copies of an ordinary record came in lots: the first lot holds the
record's two dates, each later one dates of its own (its registration and
shelving days some months or years later), so that most records of two or
more copies hold differing dates; the textbooks came as one lot.

    bench/make-large-library.py sqlite OUT.db [--barcodes FILE]
    bench/make-large-library.py postgres [--database NAME] [--barcodes FILE]
    bench/make-large-library.py mariadb [--database NAME] [--barcodes FILE]
    bench/make-large-library.py postgres-sql > load.sql
    bench/make-large-library.py version

`sqlite` writes a SQLite file (replaced atomically). `postgres` loads the
server that scripts/pg-test-server.sh started, as its superuser over the
cluster's private unix socket (the ZENTOR_TEST_PG_* variables of that script
must be in the environment): it creates the database NAME (default
zentor_bench; EUC_CN, owned by the owner login of the test server) afresh and
fills it with COPY. `mariadb` does the same on the server of
scripts/mariadb-test-server.sh (ZENTOR_TEST_MARIADB_*; a gbk database, LOAD
DATA). Both give the least-privilege role of docs/database-rights.md its
rights. `version` prints the number of the library's make-up (VERSION),
which bench/run.sh keeps beside the SQLite file it caches and makes the
file anew when it differs. `postgres-sql` prints the PostgreSQL load (without the grants) as one
psql script, to run connected to an existing database.

The same seed gives the same rows on every run and in every database. The
tables and indexes are those of scripts/schema/<engine>.sql (the demo
library's): bm_code the primary key, cf_id, tm_code and tm_barcode indexed;
the loading code is the demo library's (scripts/make-demo-library.py).

--barcodes FILE writes the barcodes the benchmarks look up, one per line
with its kind: `random` (a sample of ordinary copies), `ten` (a copy of the
ten-copy record) and `big` (a copy of the 100,000-copy record).
"""

import datetime as dt
import importlib.util
import io
import os
import random
import sqlite3
import sys
import time

# Raised whenever the rows made change, so that a cached library is made anew.
VERSION = 2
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
        # The lots' dates from a stream of their own: the barcodes, places
        # and marks follow the same draws as before there were lots.
        lots = random.Random(self.copy_seed + 1)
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
                if k > 0 and count <= 12 and lots.random() < 0.6:
                    # A later lot: registered some months or years after
                    # the one before it, shelved a few weeks after that.
                    later = initdate + dt.timedelta(days=lots.randint(20, 900))
                    if later < TODAY - dt.timedelta(days=60):
                        initdate = later.replace(hour=0, minute=0, second=0)
                        logdate = min(initdate + dt.timedelta(days=lots.randint(1, 45)), TODAY)
                        init_text, log_text = fmt(initdate), fmt(logdate)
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
    tables, indexes = demo.schema("sqlite")
    db = sqlite3.connect(tmp)
    db.execute("pragma journal_mode = off")
    db.execute("pragma synchronous = off")
    db.executescript("".join(st + ";\n" for st in tables))
    with db:
        db.executemany("insert into lib_cunfang values (?, ?)", places())
        db.executemany("insert into lib_bianma values (?, ?, ?, ?, ?, ?)", lib.records)
        db.executemany("insert into lib_tiaoma values (?, ?, ?, ?, ?, ?, ?)", lib.copies())
    db.executescript("".join(st + ";\n" for st in indexes) + "analyze;\n")
    db.execute("pragma journal_mode = delete")
    db.close()
    os.replace(tmp, out)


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
             f"       {argv[0]} mariadb [--database NAME] [--barcodes FILE]\n"
             f"       {argv[0]} postgres-sql > load.sql\n"
             f"       {argv[0]} version")
    if rest == ["version"]:
        print(VERSION)
        return 0
    if not rest or rest[0] not in ("sqlite", "postgres", "mariadb", "postgres-sql"):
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
        demo.load_postgresql(database, places(), lib.records, lib.copies())
        where = f"PostgreSQL database {database} on port {os.environ['ZENTOR_TEST_PG_PORT']}"
    elif rest[0] == "mariadb":
        demo.load_mariadb(database, places(), lib.records, lib.copies())
        where = f"MariaDB database {database} on port {os.environ['ZENTOR_TEST_MARIADB_PORT']}"
    else:
        out = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8")
        demo.write_postgresql_load(out.write, places(), lib.records, lib.copies(), with_grants=False)
        out.flush()
        where = "standard output"
    write_barcodes(lib, barcodes)
    print(f"make-large-library: {len(lib.records)} records, {COPIES + BIG_COPIES} copies, "
          f"{PLACE_COUNT} places -> {where} in {time.monotonic() - start:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
