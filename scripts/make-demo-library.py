#!/usr/bin/env python3
"""Makes a demo library database to try the tool on.

    scripts/make-demo-library.py OUT.db
    scripts/make-demo-library.py postgresql DATABASE OUT_FOLDER
    scripts/make-demo-library.py mariadb DATABASE OUT_FOLDER

The same rows come out on every run (fixed seed, fixed reference date): a few
thousand catalogue records and copies that read like a Chinese university
library, plus the awkward rows that a real catalogue collects over the years.
The first form writes a SQLite file. The other two load the database DATABASE
(made afresh) of the test server that scripts/pg-test-server.sh or
scripts/mariadb-test-server.sh started (its ZENTOR_TEST_PG_* or
ZENTOR_TEST_MARIADB_* variables in the environment), owned by the server's
owner login, with the least-privilege role given its rights
(scripts/rights/). The barcodes worth trying are printed at the end and
written to barcodes.txt beside OUT.db (in OUT_FOLDER).

The tables are those of scripts/schema/<engine>.sql; the functions that load
a server are shared with bench/make-large-library.py.
"""

import datetime as dt
import os
import random
import sqlite3
import subprocess
import sys
import tempfile

SEED = 20061009
# Dates run over the twenty years before this day.
TODAY = dt.datetime(2026, 11, 30, 17, 0, 0)
FIRST_DAY = dt.datetime(2006, 1, 4, 8, 0, 0)

RECORDS = 2400
FIRST_BM_CODE = 100001
BARCODE_SWITCH = dt.datetime(2010, 9, 1)

SCRIPTS = os.path.dirname(os.path.abspath(__file__))


def sql_file(path):
    """The statements of a SQL file of ours: "--" lines are comments, ";" ends a statement."""
    with open(path, encoding="utf-8") as f:
        lines = [l for l in f.read().splitlines() if l.strip() and not l.strip().startswith("--")]
    return [st.strip() for st in "\n".join(lines).split(";") if st.strip()]


def schema(engine):
    """scripts/schema/<engine>.sql as (tables, indexes): the indexes go in after a bulk load."""
    statements = sql_file(os.path.join(SCRIPTS, "schema", engine + ".sql"))
    tables = [st for st in statements if st.lower().startswith("create table")]
    return tables, [st for st in statements if st not in tables]


def grants(engine):
    """scripts/rights/<engine>-grants.sql: the least-privilege role's rights on the three tables."""
    return sql_file(os.path.join(SCRIPTS, "rights", engine + "-grants.sql"))


def server_env(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"{name} is not set; start the test server first "
                         "(eval \"$(bash scripts/pg-test-server.sh start DIR)\" or scripts/mariadb-test-server.sh)")
    return value


def text_field(value):
    """A value in the tab-separated text form that PostgreSQL's COPY and MariaDB's LOAD DATA read."""
    if value is None:
        return "\\N"
    return str(value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def date_only(copy):
    """A copy row with tm_initdate cut to the day (a date column on the servers)."""
    code, barcode, mark, place, logdate, initdate, yydate = copy
    return (code, barcode, mark, place, logdate, initdate[:10] if initdate else None, yydate)


def psql_command(database):
    sock = server_env("ZENTOR_TEST_PG_SOCKET_DIR")
    port = server_env("ZENTOR_TEST_PG_PORT")
    pg_bin = server_env("ZENTOR_TEST_PG_BIN")
    osuser = os.environ.get("ZENTOR_TEST_PG_OSUSER", "")
    cmd = [os.path.join(pg_bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
           "-h", sock, "-p", port, "-U", "postgres", "-d", database]
    if os.geteuid() == 0 and osuser and osuser != "root":
        cmd = ["runuser", "-u", osuser, "--"] + cmd
    return cmd


def write_postgresql_load(put, places, records, copies, with_grants=True):
    """The whole load as a psql script (UTF-8 text given to put): tables made
    afresh, COPY, indexes, the least-privilege role's grants, analyze."""
    tables, indexes = schema("postgresql")
    put("set client_encoding = 'UTF8';\nset client_min_messages = warning;\nbegin;\n"
        "drop table if exists lib_tiaoma, lib_bianma, lib_cunfang;\n")
    put("".join(st + ";\n" for st in tables))
    for table, rows in (("lib_cunfang", places), ("lib_bianma", records),
                        ("lib_tiaoma", map(date_only, copies))):
        put(f"copy {table} from stdin;\n")
        buf = []
        for row in rows:
            # PostgreSQL's GB2312 has the katakana middle dot (U+30FB)
            # where gbk and Unicode texts have U+00B7.
            buf.append("\t".join(map(text_field, row)).replace("\u00b7", "\u30fb") + "\n")
            if len(buf) >= 10000:
                put("".join(buf))
                buf = []
        put("".join(buf) + "\\.\n")
    put("".join(st + ";\n" for st in indexes + (grants("postgresql") if with_grants else [])))
    put("commit;\nanalyze lib_cunfang;\nanalyze lib_bianma;\nanalyze lib_tiaoma;\n")


def load_postgresql(database, places, records, copies):
    """Makes DATABASE (EUC_CN) afresh on the PostgreSQL test server and fills it with COPY."""
    owner = server_env("ZENTOR_TEST_PG_OWNER")
    env = dict(os.environ, PGCLIENTENCODING="UTF8")
    setup = (f"drop database if exists {database};\n"
             f"create database {database} owner {owner} encoding 'EUC_CN' "
             "lc_collate 'C' lc_ctype 'C' template template0;\n")
    subprocess.run(psql_command("postgres"), input=setup.encode(), env=env, check=True, cwd="/")
    proc = subprocess.Popen(psql_command(database), stdin=subprocess.PIPE, env=env, cwd="/")

    def put(text):
        proc.stdin.write(text.encode("utf-8"))

    put(f"set role {owner};\n")
    write_postgresql_load(put, places, records, copies)
    proc.stdin.close()
    if proc.wait() != 0:
        raise SystemExit("psql failed to load the library")


def mariadb_command(database=None):
    cmd = ["mariadb", "--no-defaults", "--local-infile=1", "--default-character-set=utf8mb4",
           "-S", server_env("ZENTOR_TEST_MARIADB_SOCKET"), "-u", "root"]
    return cmd + ([database] if database else [])


def load_mariadb(database, places, records, copies):
    """Makes DATABASE (gbk) afresh on the MariaDB test server and fills it with LOAD DATA."""
    owner = server_env("ZENTOR_TEST_MARIADB_OWNER")
    tables, indexes = schema("mariadb")
    with tempfile.TemporaryDirectory(prefix="zentor-load-") as tmp:
        files = []
        for table, rows in (("lib_cunfang", places), ("lib_bianma", records),
                            ("lib_tiaoma", map(date_only, copies))):
            path = os.path.join(tmp, table + ".tsv")
            with open(path, "w", encoding="utf-8", newline="\n") as out:
                for row in rows:
                    # gbk keeps the middle dot as U+00B7, where PostgreSQL's
                    # GB2312 reads the same byte pair as U+30FB.
                    out.write("\t".join(map(text_field, row)).replace("\u30fb", "\u00b7") + "\n")
            files.append((table, path))
        script = [f"drop database if exists {database}",
                  f"create database {database} character set gbk collate gbk_chinese_ci",
                  f"grant all privileges on {database}.* to '{owner}'@'%' with grant option",
                  f"use {database}", "set unique_checks = 0"] + tables
        for table, path in files:
            script.append(f"load data local infile '{path}' into table {table} character set utf8mb4")
        script += indexes + grants("mariadb") + [f"analyze table lib_cunfang, lib_bianma, lib_tiaoma"]
        subprocess.run(mariadb_command(), input=";\n".join(script).encode("utf-8") + b";\n",
                       check=True, cwd="/", stdout=subprocess.DEVNULL)

# Storage places (cf_place is char(20): at most 10 Chinese characters in GB2312).
PLACES = [
    (1, "中文书库一楼"),
    (2, "中文书库二楼"),
    (3, "中文书库三楼"),
    (4, "外文书库"),
    (5, "外文阅览室"),
    (6, "过刊库"),
    (7, "工具书阅览室"),
    (8, "样本书库"),
    (9, "保存本库"),
    (10, "特藏室"),
    (11, "教师阅览室"),
    (12, "密集书库"),
]
# A place number that no lib_cunfang row has (a storage room closed years ago).
GONE_PLACE = 15

# Subject areas: Chinese Library Classification numbers and the words that make
# titles in that area.
SUBJECTS = [
    ("TP312", ["C语言程序设计", "Java程序设计", "Python编程", "C++程序设计", "面向对象程序设计", "Web前端开发"]),
    ("TP311.13", ["数据库系统", "数据库原理与应用", "SQL Server数据库", "Oracle数据库管理"]),
    ("TP393", ["计算机网络", "网络安全技术", "网络工程", "互联网协议分析"]),
    ("TP301.6", ["数据结构", "算法设计与分析", "离散数学"]),
    ("TP18", ["人工智能", "机器学习", "模式识别", "深度学习"]),
    ("TP316", ["操作系统", "Linux系统管理", "嵌入式系统"]),
    ("O13", ["高等数学", "数学分析", "微积分"]),
    ("O151.2", ["线性代数", "矩阵论"]),
    ("O21", ["概率论与数理统计", "应用统计学"]),
    ("O4", ["大学物理", "普通物理学", "电磁学"]),
    ("O62", ["有机化学", "物理化学", "无机化学"]),
    ("F0", ["政治经济学", "西方经济学", "宏观经济学", "微观经济学"]),
    ("F27", ["企业管理", "人力资源管理", "市场营销学", "管理学"]),
    ("F23", ["会计学", "财务管理", "审计学", "成本会计"]),
    ("F83", ["金融学", "货币银行学", "国际金融"]),
    ("D90", ["法理学", "法学"]),
    ("D92", ["民法学", "刑法学", "行政法与行政诉讼法", "经济法"]),
    ("C91", ["社会学", "社会调查研究方法", "社会工作"]),
    ("B84", ["心理学", "普通心理学", "发展心理学", "教育心理学"]),
    ("B2", ["中国哲学", "先秦诸子思想"]),
    ("G40", ["教育学", "课程与教学论", "教育技术学"]),
    ("G64", ["高等教育学", "大学生心理健康"]),
    ("H1", ["现代汉语", "古代汉语", "汉语语法"]),
    ("H31", ["大学英语", "英语写作", "英汉翻译", "英语语音"]),
    ("K25", ["中国近代史", "中国近现代史纲要"]),
    ("K20", ["中国通史", "中国古代史", "中国文化"]),
    ("K1", ["世界通史", "世界近代史"]),
    ("I206", ["中国现代文学", "中国当代文学", "中国古代文学"]),
    ("I207.2", ["唐诗", "宋词", "元曲"]),
    ("J2", ["中国画技法", "素描", "色彩"]),
    ("R4", ["内科学", "护理学", "临床医学"]),
    ("S31", ["农业概论", "作物栽培学"]),
    ("TU2", ["建筑设计", "建筑构造", "房屋建筑学"]),
    ("TU7", ["土木工程施工", "工程项目管理"]),
    ("TM13", ["电路分析", "电工学"]),
    ("TM3", ["电机学", "电机与拖动"]),
    ("TN7", ["模拟电子技术", "数字电子技术"]),
    ("TN911", ["通信原理", "信号与系统"]),
]
TEXT_SUFFIXES = ["教程", "概论", "导论", "基础", "原理", "实用教程", "习题集", "学习指导",
                 "实验指导", "案例分析", "研究", "史", "通论", "精讲", "新编教程"]
SERIES = ["21世纪高等学校规划教材·", "普通高等教育“十一五”国家级规划教材·",
          "高等院校经典教材·", "高职高专系列教材·", "研究生教学用书·", ""]
HISTORY_TOPICS = [("中国出版", "G239.29"), ("中国藏书", "G259.29"), ("宋代书院", "G649.29"),
                  ("明清小说", "I207.41"), ("中国印刷", "TS8-09"), ("近代报刊", "G219.29"),
                  ("丝绸之路", "K928.6"), ("中国陶瓷", "J527"), ("中国园林", "TU986.62"),
                  ("中国建筑", "TU-092"), ("中国音乐", "J609.2"), ("中国绘画", "J209.2")]

# Contemporary Chinese fiction and essays (I247.5 novels, I267 essays).
NOVEL_PLACES = ["江南", "北方", "长河", "故乡", "小城", "西北", "黄土地", "运河", "山村", "草原", "边城", "老街"]
NOVEL_NOUNS = ["雨季", "往事", "岁月", "灯火", "春秋", "家书", "远方", "月光", "人家", "旧梦", "歌谣", "渡口"]
NOVEL_PATTERNS = ["{p}的{n}", "{n}", "{p}{n}", "回到{p}", "{p}纪事", "{n}如歌", "那年的{n}"]

# Translated foreign works (I561 British, I712 American, I565 French, I313 Japanese).
FOREIGN = [
    ("美", "I712.45", ["约翰", "大卫", "迈克尔", "詹姆斯", "玛丽", "苏珊", "罗伯特", "琳达"],
     ["史密斯", "约翰逊", "布朗", "米勒", "戴维斯", "威尔逊", "汤普森", "怀特"]),
    ("英", "I561.45", ["威廉", "乔治", "亨利", "伊丽莎白", "简", "爱德华", "安妮"],
     ["哈代", "格林", "布莱克", "斯通", "霍尔", "克拉克", "莫里斯"]),
    ("法", "I565.45", ["皮埃尔", "让", "克洛德", "玛格丽特", "路易"],
     ["杜邦", "勒布朗", "马丁", "贝尔纳", "莫罗"]),
    ("日", "I313.45", ["健一", "美智子", "浩二", "由纪", "翔太"],
     ["佐藤", "铃木", "高桥", "田中", "渡边"]),
]
FOREIGN_TITLES = ["夜航", "海边的房子", "沉默的证人", "灯塔守望者", "最后一封信", "雪国来客",
                  "旅人", "时间的河流", "玻璃花园", "归途", "北方的星", "雨中的城市",
                  "第七个夏天", "遥远的岛屿", "钟表匠的女儿", "无声的告别"]
FOREIGN_NONFICTION = [("C91", "社会学的想象"), ("B84", "认知心理学"), ("F0", "经济学原理"),
                      ("K1", "全球通史"), ("TP301.6", "算法导论"), ("F27", "管理的实践")]

SURNAMES = list("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢")
SURNAMES += ["欧阳", "司马", "上官"]
GIVEN = list("伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建国文斌海燕志宏鹏飞晓东晨阳春梅雪松立新")

# Publishers: (ISBN group-7 registrant element, name) with real-looking lengths.
PUBLISHERS = ["02", "03", "04", "100", "101", "108", "111", "115", "121", "301", "302", "303",
              "309", "5327", "5447", "5426", "5613", "5640", "5641", "81123"]


def isbn13(rng, publisher):
    """A valid ISBN-13 of the Chinese group 978-7, hyphenated."""
    body_len = 12 - 3 - 1 - len(publisher)
    item = "".join(rng.choice("0123456789") for _ in range(body_len))
    digits = "9787" + publisher + item
    total = sum((1 if i % 2 == 0 else 3) * int(d) for i, d in enumerate(digits))
    check = (10 - total % 10) % 10
    return f"978-7-{publisher}-{item}-{check}"


def isbn13_valid(text):
    digits = text.replace("-", "")
    if len(digits) != 13 or not digits.isdigit():
        return False
    return sum((1 if i % 2 == 0 else 3) * int(d) for i, d in enumerate(digits)) % 10 == 0


def chinese_name(rng):
    given = rng.choice(GIVEN) + (rng.choice(GIVEN) if rng.random() < 0.7 else "")
    return rng.choice(SURNAMES) + given


def fmt(when):
    return when.strftime("%Y-%m-%d %H:%M:%S") if when is not None else None


def random_day(rng, start, end):
    span = int((end - start).total_seconds() // 86400)
    day = start + dt.timedelta(days=rng.randint(0, max(span, 0)))
    # Most dates are whole days (as the date tool writes them); some carry the
    # time of day at which a cataloguer saved the record.
    if rng.random() < 0.6:
        return day.replace(hour=0, minute=0, second=0)
    return day.replace(hour=rng.randint(8, 17), minute=rng.randint(0, 59), second=rng.randint(0, 59))


class Library:
    def __init__(self, rng):
        self.rng = rng
        self.records = []        # rows of lib_bianma
        self.copies = []         # rows of lib_tiaoma
        self.call_seq = {}       # class number -> last book number used
        self.next_barcode = {"A": 10000001, "B": 20000001, "": 300000001}

    def call_number(self, cls):
        n = self.call_seq.get(cls, self.rng.randint(1, 40)) + self.rng.randint(1, 4)
        self.call_seq[cls] = n
        text = f"{cls}/{n}"
        if self.rng.random() < 0.04:
            text += f":{self.rng.randint(1, 3)}"  # volume of a multi-volume work
        return text

    def barcode(self, prefix):
        n = self.next_barcode[prefix]
        self.next_barcode[prefix] = n + 1
        return f"{prefix}{n:08d}" if prefix else f"{n:09d}"

    def make_title(self):
        """(title, class number, author, barcode prefix)"""
        rng = self.rng
        kind = rng.random()
        if kind < 0.55:
            cls, words = rng.choice(SUBJECTS)
            subject = rng.choice(words)
            suffix = rng.choice(TEXT_SUFFIXES)
            if suffix == "史":
                suffix = "发展史"
            title = rng.choice(SERIES) + subject + suffix
            if rng.random() < 0.3:
                title += f"（第{rng.randint(2, 6)}版）"
            if rng.random() < 0.6:
                author = chinese_name(rng) + "主编"
                if rng.random() < 0.3:
                    author = chinese_name(rng) + "，" + author
            else:
                author = chinese_name(rng) + ("等编著" if rng.random() < 0.4 else "编著")
            return title, cls, author, "A"
        if kind < 0.62:
            topic, cls = rng.choice(HISTORY_TOPICS)
            title = topic + rng.choice(["史", "史稿", "史话", "史研究", "发展史"])
            return title, cls, chinese_name(rng) + "著", "A"
        if kind < 0.82:
            pattern = rng.choice(NOVEL_PATTERNS)
            title = pattern.format(p=rng.choice(NOVEL_PLACES), n=rng.choice(NOVEL_NOUNS))
            if rng.random() < 0.25:
                title += "：长篇小说"
            cls = "I247.5" if rng.random() < 0.75 else "I267"
            return title, cls, chinese_name(rng) + "著", "A"
        country, cls, firsts, lasts = rng.choice(FOREIGN)
        if rng.random() < 0.7:
            title = rng.choice(FOREIGN_TITLES)
        else:
            cls, title = rng.choice(FOREIGN_NONFICTION)
            title += rng.choice(["", "（第3版）", "：中文版"])
        foreigner = rng.choice(firsts) + ("·" if country != "日" else "") + rng.choice(lasts)
        if country == "日":
            foreigner = rng.choice(lasts) + rng.choice(firsts)
        author = f"（{country}）{foreigner}著；{chinese_name(rng)}译"
        # Translations live in the Chinese stacks; originals in the foreign ones.
        return title, cls, author, ("B" if rng.random() < 0.3 else "A")

    def prefix_on(self, prefix, day):
        """Until the autumn of 2010 Chinese books got plain 9-digit barcodes;
        since then "A" and eight digits."""
        if prefix == "A" and day is not None and day < BARCODE_SWITCH:
            return ""
        return prefix

    def add_record(self, title, cls, author, bm_date, publisher=None):
        rng = self.rng
        code = FIRST_BM_CODE + len(self.records)
        isbn = isbn13(rng, publisher or rng.choice(PUBLISHERS))
        self.records.append((code, title, isbn, self.call_number(cls), author, fmt(bm_date)))
        return code

    def add_copy(self, code, barcode, place, logdate, initdate, mark=None, yydate=None):
        if mark is None:
            r = self.rng.random()
            mark = "0" if r < 0.72 else "1" if r < 0.92 else "A" if r < 0.97 else "2"
        self.copies.append((code, barcode, mark, place, fmt(logdate), fmt(initdate), fmt(yydate)))

    def place_for(self, prefix, cls):
        rng = self.rng
        if prefix == "B":
            return rng.choice([4, 5, 4])
        if cls.startswith("I"):
            return rng.choice([1, 1, 2, 12, 9, 10])
        if cls.startswith(("T", "O")):
            return rng.choice([2, 3, 3, 12, 8, 11])
        return rng.choice([1, 2, 3, 7, 9, 11, 12, 6])

    def add_copies(self, code, cls, prefix, bm_date, count):
        """Copies of one record, with consecutive barcodes, registered around
        the cataloguing day: initial registration (acquisition) first, then
        cataloguing, then shelving."""
        rng = self.rng
        base = bm_date or random_day(rng, FIRST_DAY, TODAY)
        batches = [count] if count < 4 or rng.random() < 0.8 else [count - count // 3, count // 3]
        start = base
        barcodes = []
        for i, n in enumerate(batches):
            if i > 0:  # a later purchase of the same title
                start = min(start + dt.timedelta(days=rng.randint(200, 1500)), TODAY)
            initdate = start - dt.timedelta(days=rng.randint(1, 30))
            logdate = min(start + dt.timedelta(days=rng.randint(1, 45)), TODAY)
            initdate = initdate.replace(hour=0, minute=0, second=0)
            logdate = logdate.replace(hour=0, minute=0, second=0)
            for _ in range(n):
                bc = self.barcode(prefix)
                place = self.place_for(prefix, cls)
                yydate = None
                if rng.random() < 0.05:  # reserved at some point
                    yydate = random_day(rng, logdate, TODAY)
                self.add_copy(code, bc, place, logdate, initdate, yydate=yydate)
                barcodes.append(bc)
        return barcodes


def build(rng):
    lib = Library(rng)
    picks = {}

    # Ordinary records, catalogued over twenty years in rising order of code.
    days = sorted(random_day(rng, FIRST_DAY, TODAY - dt.timedelta(days=60)) for _ in range(RECORDS))
    for i, bm_date in enumerate(days):
        title, cls, author, prefix = lib.make_title()
        count = rng.choices([1, 2, 3, 4, 5, 6, 8, 10], weights=[10, 20, 22, 18, 12, 8, 6, 4])[0]
        code = lib.add_record(title, cls, author, bm_date)
        barcodes = lib.add_copies(code, cls, lib.prefix_on(prefix, bm_date), bm_date, count)
        if i == 1200:
            picks["normal"] = barcodes[0]

    # A textbook bought for a whole year of students: many copies.
    bm_date = dt.datetime(2019, 8, 26, 0, 0, 0)
    code = lib.add_record("大学英语综合教程（第3版）第一册", "H31", "李文华，王德明主编", bm_date, publisher="5446")
    barcodes = lib.add_copies(code, "H31", "A", bm_date, 64)
    picks["many"] = barcodes[10]
    picks["many_count"] = len(barcodes)

    # A record catalogued before the cataloguing date was kept.
    code = lib.add_record("中国藏书楼研究", "G259.29", "任光远著", None)
    barcodes = lib.add_copies(code, "G259.29", "", dt.datetime(2007, 5, 10), 2)
    picks["no_bm_date"] = barcodes[0]

    # A copy received but not yet shelved: no shelving date.
    bm_date = dt.datetime(2026, 11, 18, 0, 0, 0)
    code = lib.add_record("数据结构与算法分析（第4版）", "TP301.6", "（美）马克·韦斯顿著；陈立新译", bm_date, publisher="111")
    barcodes = lib.add_copies(code, "TP301.6", "A", bm_date, 3)
    for row in range(len(lib.copies) - 3, len(lib.copies)):
        c = list(lib.copies[row])
        c[4] = None  # tm_logdate
        c[2] = "0"
        lib.copies[row] = tuple(c)
    picks["no_logdate"] = barcodes[0]

    # A copy left in a storage room that no longer has a row in lib_cunfang;
    # its sibling is in a known place, so the grid shows one row of two.
    bm_date = dt.datetime(2011, 3, 15, 0, 0, 0)
    code = lib.add_record("明清小说史", "I207.41", "周建华著", bm_date, publisher="101")
    barcodes = lib.add_copies(code, "I207.41", "A", bm_date, 2)
    c = list(lib.copies[-2])
    c[3] = GONE_PLACE
    lib.copies[-2] = tuple(c)
    picks["unknown_place"] = barcodes[0]

    # One barcode label printed twice: two copies of different records.
    shared = lib.barcode("A")
    for title, cls, author, day in [
        ("计算机网络（第7版）", "TP393", "谢永仁编著", dt.datetime(2017, 9, 4)),
        ("边城人家", "I247.5", "沈秋云著", dt.datetime(2018, 4, 12)),
    ]:
        code = lib.add_record(title, cls, author, day)
        lib.add_copies(code, cls, "A", day, 1)
        lib.add_copy(code, shared, 2 if cls.startswith("T") else 1,
                     day + dt.timedelta(days=7), day - dt.timedelta(days=3), mark="0")
    picks["shared"] = shared

    return lib, picks


def check(db, picks):
    """The file must hold what the printed barcodes promise."""
    q = lambda sql, *a: db.execute(sql, a).fetchall()
    problems = []
    records = q("select count(*) from lib_bianma")[0][0]
    copies = q("select count(*) from lib_tiaoma")[0][0]
    if records < 2000 or copies < 5000:
        problems.append(f"too small: {records} records, {copies} copies")
    if len(q("select cf_id from lib_cunfang")) < 8:
        problems.append("fewer than 8 storage places")
    bad = [isbn for (isbn,) in q("select bm_bookid from lib_bianma") if not isbn13_valid(isbn)]
    if bad:
        problems.append(f"invalid ISBNs: {bad[:3]}")
    if q("select tm_barcode from lib_tiaoma where length(tm_barcode) <> 9 or tm_barcode is null"):
        problems.append("a barcode is not 9 characters")
    if q("select tm_mark from lib_tiaoma where length(tm_mark) <> 1"):
        problems.append("a mark is not 1 character")
    n = q("select count(*) from lib_tiaoma where tm_code = (select tm_code from lib_tiaoma where tm_barcode = ?)",
          picks["many"])[0][0]
    if n < 50:
        problems.append(f"'many' record has {n} copies")
    if len(q("select distinct tm_code from lib_tiaoma where tm_barcode = ?", picks["shared"])) != 2:
        problems.append("shared barcode is not on two records")
    if q("select tm_logdate from lib_tiaoma where tm_barcode = ?", picks["no_logdate"])[0][0] is not None:
        problems.append("no-shelving-date copy has a date")
    if q("select count(*) from lib_tiaoma, lib_cunfang where tm_place = cf_id and tm_barcode = ?",
         picks["unknown_place"])[0][0] != 0:
        problems.append("unknown-place copy has a place")
    if q("select bm_date from lib_bianma, lib_tiaoma where bm_code = tm_code and tm_barcode = ?",
         picks["no_bm_date"])[0][0] is not None:
        problems.append("record without cataloguing date has one")
    row = q("select count(*) from lib_tiaoma, lib_cunfang where tm_place = cf_id and tm_barcode = ?"
            " and tm_logdate is not null and tm_initdate is not null", picks["normal"])
    if row[0][0] != 1:
        problems.append("normal copy is not normal")
    dates = q("select min(d), max(d) from (select bm_date d from lib_bianma union all select tm_logdate from lib_tiaoma"
              " union all select tm_initdate from lib_tiaoma) where d is not null")[0]
    if dates[0] < "2005" or dates[1] > fmt(TODAY):
        problems.append(f"dates out of range: {dates}")
    if problems:
        raise SystemExit("make-demo-library: " + "; ".join(problems))
    return records, copies


def make_sqlite(out, lib):
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    tables, indexes = schema("sqlite")
    db = sqlite3.connect(tmp)
    db.executescript("".join(st + ";\n" for st in tables + indexes))
    db.executemany("insert into lib_cunfang values (?, ?)", PLACES)
    db.executemany("insert into lib_bianma values (?, ?, ?, ?, ?, ?)", lib.records)
    db.executemany("insert into lib_tiaoma values (?, ?, ?, ?, ?, ?, ?)", lib.copies)
    db.commit()
    return db, tmp


def delivery(lib, picks):
    """A supplier's list of the copies of one delivery, a barcode a line, as
    the batch window (F7) reads it: some thirty copies of the library, among
    them two of one record, a copy not yet shelved and one of a record with
    no cataloguing date; three barcodes the library has never seen, and two
    listed twice. Its own random numbers: the library stays as it is."""
    rng = random.Random(SEED + 7)
    by_record = {}
    for code, barcode, *_ in lib.copies:
        by_record.setdefault(code, []).append(barcode)
    singles = [bcs[0] for bcs in by_record.values() if len(bcs) == 1 and len(bcs[0]) == 9]
    pairs = [bcs[:2] for bcs in by_record.values() if 2 <= len(bcs) <= 4]
    out = rng.sample(singles, 22) + rng.choice(pairs) + [picks["no_logdate"], picks["no_bm_date"]]
    rng.shuffle(out)
    for unknown in ("A99990001", "A99990002", "B99990003"):
        out.insert(rng.randrange(len(out)), unknown)
    for i in (3, 11):
        out.insert(rng.randrange(i + 1, len(out)), out[i])
    return out


def main(argv):
    usage = (f"usage: {argv[0]} OUT.db\n"
             f"       {argv[0]} postgresql|mariadb DATABASE OUT_FOLDER")
    args = argv[1:]
    if len(args) == 1 and not args[0].startswith("-"):
        engine, out = "sqlite", os.path.abspath(args[0])
        folder = os.path.dirname(out)
    elif len(args) == 3 and args[0] in ("postgresql", "mariadb") and args[1].isidentifier():
        engine, database, folder = args[0], args[1].lower(), os.path.abspath(args[2])
    else:
        print(usage, file=sys.stderr)
        return 2
    os.makedirs(folder, exist_ok=True)

    lib, picks = build(random.Random(SEED))
    if engine == "sqlite":
        db, tmp = make_sqlite(out, lib)
        records, copies = check(db, picks)
        db.close()
        os.replace(tmp, out)
    else:
        # The checks run on the same rows in a SQLite copy in memory.
        tables, indexes = schema("sqlite")
        db = sqlite3.connect(":memory:")
        db.executescript("".join(st + ";\n" for st in tables))
        db.executemany("insert into lib_cunfang values (?, ?)", PLACES)
        db.executemany("insert into lib_bianma values (?, ?, ?, ?, ?, ?)", lib.records)
        db.executemany("insert into lib_tiaoma values (?, ?, ?, ?, ?, ?, ?)", lib.copies)
        records, copies = check(db, picks)
        db.close()
        if engine == "postgresql":
            load_postgresql(database, PLACES, lib.records, lib.copies)
        else:
            load_mariadb(database, PLACES, lib.records, lib.copies)
        out = f"{engine} database {database}"

    lines = [
        f"{picks['normal']}  an ordinary copy",
        f"{picks['many']}  a record with {picks['many_count']} copies",
        f"{picks['shared']}  one barcode on copies of two different records",
        f"{picks['unknown_place']}  a copy whose storage place has no lib_cunfang row (missing from the copy list)",
        f"{picks['no_logdate']}  a copy not yet shelved (no shelving date)",
        f"{picks['no_bm_date']}  a record with no cataloguing date",
    ]
    with open(os.path.join(folder, "barcodes.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "delivery.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(delivery(lib, picks)) + "\n")
    print(f"{out}: {records} catalogue records, {copies} copies, {len(PLACES)} storage places")
    print("Barcodes worth trying:")
    for line in lines:
        print("  " + line)
    print(f"A delivery list for the batch window (F7, Ctrl+O): {os.path.join(folder, 'delivery.txt')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
