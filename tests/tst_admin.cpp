// The administration command, run as a separate process the way an
// administrator runs it, against the test data sources (ODBCINI of TestDb)
// and a profile file of its own (ZENTOR_REGISTRY_FILE).

#include "support/files.h"
#include "support/hivetext.h"
#include "support/testdb.h"

#include "catalogue/batch.h"
#include "support/desk.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "platform/connectionprofile.h"
#include "platform/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestDb::Backend;

namespace {

// What one run of the command gave back. A default-made Result has exit code -1, which no test
// expects, so a process that could not start, hung or crashed can't pass as a success or as a
// refusal. run() fills it by position, so the order of the fields matters.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
    // The bytes of standard output before decoding. The tests compare a printed script byte for
    // byte and look for a byte order mark, and neither check would be exact on the decoded text,
    // where a byte that isn't valid UTF-8 has been replaced.
    QByteArray rawOut;
};

// A registry file that holds a comment and a key which are no part of a profile. Written before a
// save, it shows that the save keeps what it doesn't own; written before a refused save, it shows
// that nothing was touched.
const QByteArray OtherContent = "REGEDIT4\r\n\r\n; kept by every save\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Keep\"=\"this\"\r\n\r\n";

// The engine's name as the command spells it: the value for --engine, the name inside its
// messages, and the middle part of the script file names. What is neither SQLite nor PostgreSQL
// counts as MariaDB, so a further backend needs a branch of its own here.
QString engineOf(Backend b)
{
    return b == Backend::SQLite       ? QStringLiteral("sqlite")
           : b == Backend::PostgreSQL ? QStringLiteral("postgresql")
                                      : QStringLiteral("mariadb");
}

// Version 1 has no number in its file name, later versions do: engine sqlite gives
// journal-sqlite.sql for version 1 and journal-sqlite-2.sql for version 2.
QString journalScriptFile(const QString &engine, int version = 1)
{
    return version == 1
               ? QStringLiteral(ZENTOR_SOURCE_DIR "/scripts/schema/journal-%1.sql").arg(engine)
               : QStringLiteral(ZENTOR_SOURCE_DIR "/scripts/schema/journal-%1-%2.sql").arg(engine).arg(version);
}

// The scripts of a new journal, one after the other, as journal setup --print gives them.
QByteArray journalScripts(const QString &engine)
{
    // The order counts, as the second script builds on the tables of the first. The expected
    // output of --print is exactly this joined text, so a third version of the journal would have
    // to be appended here too.
    return TestFiles::readFile(journalScriptFile(engine)) + TestFiles::readFile(journalScriptFile(engine, 2));
}

// Tells whether a table is there by asking for no rows of it: "where 1=0" matches nothing, so the
// statement succeeds as soon as the name resolves, and the same text works on all the engines. A
// statement that fails for another reason also reads as "not there", which is why the admin
// connection is used and not the clerk's.
bool tableExists(Backend b, const QString &table)
{
    QSqlQuery q(TestDb::admin(b));
    return q.exec(QStringLiteral("select * from %1 where 1=0").arg(table));
}

// Which of the shared journal's tables are there.
QStringList journalTables(Backend b)
{
    // The names are tried in a fixed order and returned in it, so callers can compare the list
    // with a literal one. An empty list means that no part of the journal exists, and one name
    // alone that a part does.
    QStringList found;
    for (const QString &t : {QStringLiteral("zentor_journal_entry"), QStringLiteral("zentor_journal_row"),
                             QStringLiteral("zentor_journal_version")})
        if (tableExists(b, t))
            found << t;
    return found;
}

} // namespace

// Qt Test runs the private slots as tests, with each "_data" slot giving the rows for the test it
// is named after. initTestCase() runs once, init() before each row and cleanupTestCase() at the
// end. The helpers stand above "private slots", so they are not taken for tests. The databases are
// shared by all the tests, so a test builds the tables it needs itself instead of counting on what
// an earlier one left.
class TestAdmin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the profile file for the current row, set by init(). The file doesn't exist until
    // the test or the command writes it, so a test may check that it is still missing afterwards.
    QString m_hive;

    // Runs zentor-admin with `args`, `input` on standard input (closed
    // after it), and the profile file `hive` (the test's own by default).
    Result run(const QStringList &args, const QByteArray &input = {}, const QString &hive = {})
    {
        // The variables are set for the child alone; this process keeps its own environment. The
        // child inherits the rest, which is how it finds the ODBC file of the test data sources.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENTOR_REGISTRY_FILE"), hive.isEmpty() ? m_hive : hive);
        // The check opens this user's journal: the test's own.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        // The environment has to be in place before start(), since a process takes it over when it
        // is launched.
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZENTOR_BINARY_DIR "/bin/zentor-admin"), args);
        // An empty Result stands for "never ran": its exit code of -1 matches no expected code.
        if (!p.waitForStarted())
            return {};
        // Closing the channel after the input gives the command an end of file. Without it a
        // command that reads standard input would wait for more, and the run would only end at the
        // time limit. With the default empty input the command meets the end of file at once,
        // which is how "no password line" is tested.
        p.write(input);
        p.closeWriteChannel();
        // Two minutes, far more than a command needs, so that one that hangs fails its test
        // instead of stopping the whole run.
        if (!p.waitForFinished(120000)) {
            p.kill();
            // Waits for the killed process to be gone, so that the QProcess isn't destroyed while
            // its process still runs.
            p.waitForFinished();
            return {};
        }
        // Reading empties the buffer, so the bytes are taken once and both the decoded text and
        // rawOut are made from this copy.
        const QByteArray rawOut = p.readAllStandardOutput();
        // QProcess's exit code means something only after a normal exit. A crash is turned into
        // -1, so it can't be mistaken for the command's own exit 0, 1 or 2.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(rawOut),
                QString::fromUtf8(p.readAllStandardError()), rawOut};
    }

    // Where the command keeps this user's own journal, below the XDG_DATA_HOME that run() sets;
    // the two must name the same folder. The path is the same for each test and row, so a test
    // that needs the journal absent or broken has to clear it first.
    QString journalPath() const { return m_dir.filePath(QStringLiteral("data/zentor/journal.db")); }

    // Writes the profile for `b` through the command.
    void setProfile(Backend b)
    {
        // The password goes in as a line on standard input, the one way the command takes it. The
        // profile is written by the command itself, so the later steps of a test read a file in
        // the form that real use gives them.
        const Result r = run({QStringLiteral("profile"), QStringLiteral("set"), QStringLiteral("--dsn"), TestDb::dsn(b),
                              QStringLiteral("--user"), TestDb::user(b), QStringLiteral("--password-stdin")},
                             TestDb::password(b).toUtf8() + '\n');
        // A failed check in a helper only leaves the helper. Qt Test marks the test as failed, but
        // the caller goes on with its next statement.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    // Writes a profile for `b` with the given login through the command.
    void setProfile(Backend b, const QString &user, const QString &password)
    {
        // Needed where the usual login won't do: "journal setup" creates tables, so its tests put
        // the database owner's login into the profile and later change back to the other overload.
        const Result r = run({QStringLiteral("profile"), QStringLiteral("set"), QStringLiteral("--dsn"), TestDb::dsn(b),
                              QStringLiteral("--user"), user, QStringLiteral("--password-stdin")},
                             password.toUtf8() + '\n');
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    // One book with code 7, one location with id 1 and two copies of the book, both at that
    // location. Many expected numbers rest on these rows: two copy rows restored, four values in a
    // batch of two dates, one record and two copies. The second copy has no date where the first
    // has 2021-03-04, so output and undo are also tested with a null.
    void fillCatalogue(Backend b)
    {
        TestDb::createCatalogue(b);
        TestDb::exec(b, {QStringLiteral("insert into lib_bianma values (7, '中文题名', '978-7-01', 'I247/12', "
                                        "'王某', '2020-01-02 00:00:00')"),
                         QStringLiteral("insert into lib_cunfang values (1, '二楼书库')"),
                         QStringLiteral("insert into lib_tiaoma values (7, 'A00000001', '1', 1, "
                                        "'2021-03-04 00:00:00', '2021-05-06', null)"),
                         QStringLiteral("insert into lib_tiaoma values (7, 'A00000002', '2', 1, null, "
                                        "'2021-05-07', null)")});
    }

private slots:
    // Qt Test skips the other tests when a check fails here, so a setup that can't work shows up
    // as one failure.
    void initTestCase()
    {
        // Comes first because it prepares the test data sources, which the child processes find
        // through the environment they inherit from this one.
        TestDb::setUp();
        QVERIFY(m_dir.isValid());
        // Without this a missing program would make each run() return -1, with nothing to say why.
        QVERIFY(QFileInfo::exists(QStringLiteral(ZENTOR_BINARY_DIR "/bin/zentor-admin")));
    }

    void init()
    {
        // Each row gets a file named after its tag, so a profile of one row can't serve another:
        // the tag "no command" gives registry-no-command.reg. A test without rows has no tag and
        // gets registry-.reg. Only blanks are replaced, so a tag with a slash in it would point
        // into a folder that doesn't exist.
        m_hive = m_dir.filePath(
            QStringLiteral("registry-%1.reg").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        // Tests with the same tag, or with none, share a path, so a file left by the one before is
        // removed. A folder is not removed by this call. Two rows tagged "profile path is a
        // folder" share one, which works because making a folder that exists already counts as
        // success.
        QFile::remove(m_hive);
    }

    // Usage errors: exit 2, a message on standard error, nothing written.
    void usage_data()
    {
        // For a row with exit code 2 the text must appear on standard error. A row with exit code
        // 0 is a request for help, which usage() checks against the help text instead, so its
        // errorText stays empty.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("no command") << QStringList{} << 2 << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command 'frobnicate'";
        QTest::newRow("profile alone") << QStringList{"profile"} << 2 << "'show' or 'set'";
        QTest::newRow("show, unknown option") << QStringList{"profile", "show", "--all"} << 2 << "'--all'";
        // Arguments of a process can be seen in the process list, so a password given there is
        // refused. The expected text is the option to use instead, not the one that was typed.
        QTest::newRow("password on the command line")
            << QStringList{"profile", "set", "--dsn", "ZentorTestSQLite", "--user", "u", "--password", "secret"} << 2
            << "--password-stdin";
        // The same refusal for the spelling with '=', which reaches the parser as one word instead
        // of two.
        QTest::newRow("password= on the command line")
            << QStringList{"profile", "set", "--dsn", "ZentorTestSQLite", "--user", "u", "--password=secret"} << 2
            << "--password-stdin";
        QTest::newRow("set without the password")
            << QStringList{"profile", "set", "--dsn", "ZentorTestSQLite", "--user", "u"} << 2
            << "needs --dsn NAME --user NAME --password-stdin";
        // The option stands last on the line, so there is no next word left to be its value. In
        // the middle of a line the next word would be taken, whatever it is.
        QTest::newRow("set, --dsn without a value")
            << QStringList{"profile", "set", "--user", "u", "--dsn"} << 2 << "--dsn needs";
        QTest::newRow("check, two barcodes") << QStringList{"check", "A1", "A2"} << 2 << "at most one barcode";
        QTest::newRow("check, option") << QStringList{"check", "--fast"} << 2 << "'--fast'";
        QTest::newRow("journal setup, unknown engine")
            << QStringList{"journal", "setup", "--print", "--engine", "oracle"} << 2 << "unknown engine 'oracle'";
        QTest::newRow("journal setup, --engine without a value")
            << QStringList{"journal", "setup", "--engine"} << 2 << "--engine needs";
        QTest::newRow("journal setup, unknown option")
            << QStringList{"journal", "setup", "--force"} << 2 << "'--force'";
        QTest::newRow("batch without a date")
            << QStringList{"batch", "--file", "x.txt", "--shelving"} << 2 << "--file FILE and --date";
        // Dates are read as year-month-day. The day-first form is refused with the text as typed,
        // and not guessed at.
        QTest::newRow("batch, a date in another form")
            << QStringList{"batch", "--file", "x.txt", "--date", "15.07.2030", "--shelving"} << 2
            << "'15.07.2030' is not a date";
        // The date is valid here, but none of the options says which dates it is for, so there
        // would be nothing to write.
        QTest::newRow("batch, no date chosen")
            << QStringList{"batch", "--file", "x.txt", "--date", "2030-07-15"} << 2 << "choose the dates";
        // The parser's own refusals, in the words of the command.
        QTest::newRow("flag given a value")
            << QStringList{"profile", "show", "--reveal=yes"} << 2 << "profile show: --reveal takes no value";
        QTest::newRow("batch, --file without a value")
            << QStringList{"batch", "--date", "2030-07-15", "--shelving", "--file"} << 2
            << "batch: --file needs a value (FILE)";
        QTest::newRow("journal list, unknown option")
            << QStringList{"journal", "list", "--since=2026-01-01", "--sorted"} << 2 << "unknown option '--sorted'";
        // An undo names either a batch or one entry. Given both, the command refuses instead of
        // choosing one of them.
        QTest::newRow("journal undo, --batch and a number")
            << QStringList{"journal", "undo", "--batch=b-1", "7"} << 2 << "and no entry number";
        QTest::newRow("journal, unknown command")
            << QStringList{"journal", "drop"} << 2 << "unknown journal command 'drop'";
        QTest::newRow("help") << QStringList{"--help"} << 0 << QString();
        // Here "wang" is used up as the value of --user, so the "-h" after it is a request for
        // help. optionValues_data() has the opposite case, where "-h" is itself the value.
        QTest::newRow("-h after a command's options")
            << QStringList{"journal", "list", "--user", "wang", "-h"} << 0 << QString();
        QTest::newRow("help of a command") << QStringList{"profile", "set", "--help"} << 0 << QString();
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, errorText);
        // Each row gets a password line, though none should come to use it. A command that wrongly
        // went on past its arguments would then find all it needs and write a profile, which the
        // last check of the test would notice.
        const Result r = run(args, "secret\n");
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY(r.out.contains(QLatin1String("Usage: zentor-admin")));
            QVERIFY(r.out.contains(QLatin1String("profile set --dsn NAME --user NAME --password-stdin")));
            QVERIFY(r.out.contains(QLatin1String("journal setup [--print]")));
            QVERIFY(r.out.contains(QLatin1String("batch --file FILE --date DATE [--catalogue]")));
            // The help names the profile file in use, so the path shows that the command took it
            // from the environment variable.
            QVERIFY(r.out.contains(m_hive));
        } else {
            QVERIFY2(r.err.contains(errorText), qPrintable(r.err));
            // An error leaves standard output empty, so a script that captures the output never
            // takes a message for a result.
            QVERIFY(r.out.isEmpty());
        }
        QVERIFY(!QFileInfo::exists(m_hive));
    }

    // profile set writes what the connection dialog saves (the same bytes,
    // every other key and comment kept); profile show reads it back.
    void profileSetShow_data()
    {
        // "input" holds the raw bytes on standard input and "password" what the command must make
        // of them: the first line, without its line end.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "librarian" << QByteArray("s3cret\n") << "s3cret";
        // Text beyond ASCII, and the characters that separate or quote values in an ODBC
        // connection string. They must come through the file unchanged.
        QTest::newRow("chinese login") << "管理员" << QByteArray("密码 with ;{}= signs\n") << "密码 with ;{}= signs";
        // An empty line is an empty password and is accepted. No line at all is a different case,
        // refused in setRefused().
        QTest::newRow("empty line, empty password") << "sa" << QByteArray("\n") << "";
        // The CR is dropped together with the LF. Kept, it would become an unseen last character
        // of the password, and the login would fail.
        QTest::newRow("CR LF line end") << "sa" << QByteArray("pw\r\n") << "pw";
        // The end of the input ends the line too, so a password piped in without a newline works.
        QTest::newRow("no line end") << "sa" << QByteArray("pw") << "pw";
        QTest::newRow("first line only") << "sa" << QByteArray("one\ntwo\n") << "one";
        QTest::newRow("empty user") << "" << QByteArray("Pw-7qZ\n") << "Pw-7qZ";
    }

    void profileSetShow()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        // The file exists beforehand with content of its own, so the comparison below also proves
        // that the save keeps it.
        QVERIFY(TestFiles::writeFile(m_hive, OtherContent));
        const Result set =
            run({"profile", "set", "--dsn", "ZentorTestSQLite", "--user", user, "--password-stdin"}, input);
        QVERIFY2(set.exitCode == 0, qPrintable(set.err));
        QVERIFY(set.err.isEmpty());
        // The password must not be echoed. Each text contains the empty string, so for the empty
        // password the check would fail whatever was printed; a word that isn't expected in the
        // output is looked for instead.
        QVERIFY(!set.out.contains(password.isEmpty() ? QStringLiteral("<none>") : password));

        // The dialog's save of the same values, into a copy of the same file.
        const QString dialogHive = m_dir.filePath(QStringLiteral("dialog.reg"));
        QVERIFY(TestFiles::writeFile(dialogHive, OtherContent));
        // The save below runs inside this process, which reads the same variable as the command.
        // It is therefore pointed at the dialog's copy for that one call and then set back.
        const QByteArray before = qgetenv("ZENTOR_REGISTRY_FILE");
        qputenv("ZENTOR_REGISTRY_FILE", dialogHive.toLocal8Bit());
        QCOMPARE(ConnectionProfile({QStringLiteral("ZentorTestSQLite"), user, password}).save(),
                 ConnectionProfile::SaveResult::Saved);
        qputenv("ZENTOR_REGISTRY_FILE", before);
        // Equal byte for byte: the order of the values, the line ends and the kept content as well
        // as the values themselves.
        QCOMPARE(TestFiles::readFile(m_hive), TestFiles::readFile(dialogHive));
        // The user name is stored in encoded form, so the expected line is built with the
        // program's own encoder and not with the plain name.
        QVERIFY(TestFiles::readFile(m_hive).contains("\"USERNAME\"=\"" + EncodeLoginText(user).toLatin1() + "\""));
        // Qt reports the owner's rights twice, as "owner" in the bits 0x7000 and as "user" in
        // 0x0700. The mask drops the first set: 0x6644 & 0x0777 leaves 0x0644, which is read and
        // write for the user and read for group and others.
        QCOMPARE(QFileInfo(m_hive).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);

        const Result shown = run({"profile", "show"});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.out.contains(QLatin1String("data source: ZentorTestSQLite\n")), qPrintable(shown.out));
        QVERIFY(shown.out.contains(QStringLiteral("user:        %1\n").arg(user)));
        // One star for each UTF-16 unit of the password: "s3cret" shows as six stars. An empty
        // password gives a line that ends after the label's blanks.
        QVERIFY(
            shown.out.contains(QStringLiteral("password:    %1\n").arg(QString(password.size(), QLatin1Char('*')))));
        // The empty password is left out again, as it would be found in any output.
        QVERIFY(password.isEmpty() || !shown.out.contains(password));

        const Result revealed = run({"profile", "show", "--reveal"});
        QCOMPARE(revealed.exitCode, 0);
        QVERIFY(revealed.out.contains(QStringLiteral("password:    %1\n").arg(password)));
    }

    // The manual page names every command the help names, in its synopsis
    // and with a paragraph of its own.
    void manualPageNamesEveryCommand()
    {
        const Result r = run({"--help"});
        QCOMPARE(r.exitCode, 0);
        // "profile set", "check", "batch": the words of a synopsis line
        // before its first option or argument.
        auto commandOf = [](const QString &line) {
            // Collects words while they begin with a lower-case letter and stops at the first that
            // doesn't. "batch --file FILE --date DATE" gives "batch", and "journal setup
            // [--print]" gives "journal setup". simplified() joins runs of blanks, so no empty
            // word stands between two others.
            QStringList words;
            for (const QString &w : line.simplified().split(QLatin1Char(' '))) {
                // A blank line still splits into one empty word, so emptiness is tested before
                // at(0) looks at a character.
                if (w.isEmpty() || !w.at(0).isLower())
                    break;
                words << w;
            }
            return words.join(QLatin1Char(' '));
        };
        QStringList helped;
        // In the help a command line is indented by exactly two blanks and then starts in lower
        // case. A line indented further has a blank at index 2 and is passed over. The size is
        // tested first so that at(2) exists.
        for (const QString &line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("  ")) && line.size() > 2 && line.at(2).isLower())
                helped << commandOf(line);
        // A command may stand in the help on more than one line, with different options; its name
        // is wanted once.
        helped.removeDuplicates();
        // Guards the loop at the end of the test. If the layout of the help changed and the filter
        // found nothing, that loop would have nothing to check and the test would pass empty, so
        // "batch" and at least eight commands are asked for.
        QVERIFY2(helped.contains(QLatin1String("batch")) && helped.size() >= 8, qPrintable(helped.join(", ")));

        // The source of the page, with the roff marks taken out that stand inside words: "\-" is
        // roff's minus sign and \fB, \fR and \fI change the font. What is written "\-\-file" in
        // the page then reads "--file", as in the help.
        const QString page =
            QString::fromUtf8(TestFiles::readFile(QStringLiteral(ZENTOR_SOURCE_DIR "/docs/man/zentor-admin.1.in")))
                .replace(QLatin1String("\\-"), QLatin1String("-"))
                .replace(QLatin1String("\\fB"), QString())
                .replace(QLatin1String("\\fR"), QString())
                .replace(QLatin1String("\\fI"), QString());
        // The first section() takes what follows the heading, the second cuts it off at the next
        // ".SH ". A command named only in another part of the page therefore doesn't count.
        const QString synopsis = page.section(QLatin1String(".SH SYNOPSIS"), 1).section(QLatin1String(".SH "), 0, 0);
        const QString commands = page.section(QLatin1String(".SH COMMANDS"), 1).section(QLatin1String(".SH "), 0, 0);
        QStringList synopsised, described;
        // Only lines set in bold that begin with the program's name count. mid(16) skips the 16
        // characters of ".B zentor-admin ", so commandOf() starts at the command itself.
        for (const QString &line : synopsis.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(".B zentor-admin ")))
                synopsised << commandOf(line.mid(16));
        // Each ".TP" starts a paragraph whose first line is its tag. The piece before the first
        // ".TP" is the section's introduction and does no harm as an extra entry, since the list
        // is only asked whether it contains a command.
        const QStringList paragraphs = commands.split(QLatin1String(".TP\n"));
        for (const QString &paragraph : paragraphs) {
            QString head = paragraph.section(QLatin1Char('\n'), 0, 0);
            // Takes off the font macro, and the line below it the quotes. The tag .BR "journal
            // undo" , becomes journal undo , and commandOf() stops at the comma, leaving "journal
            // undo".
            head.remove(QRegularExpression(QStringLiteral("^\\.(BR|BI|B) ")));
            described << commandOf(head.remove(QLatin1Char('"')));
        }
        // The comparison goes one way, from the help to the page: each command of the help must be
        // in both lists, and a failure names the command and the section that lacks it.
        for (const QString &command : std::as_const(helped)) {
            QVERIFY2(synopsised.contains(command), qPrintable(QStringLiteral("SYNOPSIS lacks '%1'").arg(command)));
            QVERIFY2(described.contains(command), qPrintable(QStringLiteral("COMMANDS lacks '%1'").arg(command)));
        }
        // What writes to the database is said, with batch --apply first.
        QVERIFY(page.contains(QLatin1String("Only\n.BR \"batch --apply\" ,\n.BR \"journal undo\" ,")));
    }

    // An option's value follows '=' or is the next word, whatever that word
    // is: "--help" or "-h" there is a user name, not a request for help.
    void optionValues_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("user");
        QTest::newRow("--opt=value") << QStringList{"--dsn=ZentorTestSQLite", "--user=librarian", "--password-stdin"}
                                     << "librarian";
        QTest::newRow("--help as the value")
            << QStringList{"--dsn", "ZentorTestSQLite", "--user", "--help", "--password-stdin"} << "--help";
        // The options also come in another order here, with the password option in the middle.
        QTest::newRow("-h as the value") << QStringList{"--user", "-h", "--password-stdin", "--dsn", "ZentorTestSQLite"}
                                         << "-h";
        QTest::newRow("--help after =") << QStringList{"--password-stdin", "--user=--help", "--dsn=ZentorTestSQLite"}
                                        << "--help";
        // Both spellings of the same option in one call: "--user a" is replaced by the later
        // "--user=b".
        QTest::newRow("given twice, the last")
            << QStringList{"--user", "a", "--dsn", "ZentorTestSQLite", "--user=b", "--password-stdin"} << "b";
    }

    void optionValues()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, user);
        const Result set = run(QStringList{"profile", "set"} + args, "pw\n");
        QVERIFY2(set.exitCode == 0, qPrintable(set.err));
        QVERIFY2(set.out.startsWith(QLatin1String("profile written to ")), qPrintable(set.out));
        // With --reveal the password is printed too, so one look at the output shows that no
        // option took a neighbour's word as its value.
        const Result shown = run({"profile", "show", "--reveal"});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.out.contains(QStringLiteral("user:        %1\n").arg(user))
                     && shown.out.contains(QLatin1String("data source: ZentorTestSQLite\n"))
                     && shown.out.contains(QLatin1String("password:    pw\n")),
                 qPrintable(shown.out));
    }

    // What show and check say about a profile that can't be read; check
    // gives up before connecting.
    void unreadableProfile_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the path is a folder
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("secret"); // never printed
        // A number where the profile needs text. The file can be parsed; only the type of the
        // value is wrong.
        QTest::newRow("value of the wrong type") << TestHive::profileHive("\"ODBCNAME\"=dword:00000001\n")
                                                 << "Invalid data type for 'ODBCNAME'" << QString();
        // Login values are stored as digits, so the "x" makes this one unreadable. The text is
        // also the row's secret: the message may name the value USERNAME but not quote what it
        // holds.
        QTest::newRow("user not in the digit form")
            << TestHive::profileHive("\"ODBCNAME\"=\"ZentorTestSQLite\"\n\"USERNAME\"=\"37x9\"\n")
            << "the value USERNAME is not"
            << "37x9";
        // The data source and the empty user name are accepted, so the one error line is about the
        // password.
        QTest::newRow("password not in the digit form") << TestHive::profileHive(
            "\"ODBCNAME\"=\"ZentorTestSQLite\"\n\"USERNAME\"=\"\"\n\"PASSWORD\"=\"3719371z\"\n")
                                                        << "the value PASSWORD is not"
                                                        << "3719371z";
        QTest::newRow("profile path is a folder") << QByteArray() << "it is a folder" << QString();
    }

    void unreadableProfile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorText);
        QFETCH(QString, secret);
        // Empty content marks the row that puts a folder where the file should be.
        if (content.isEmpty())
            QVERIFY(QDir().mkpath(m_hive));
        else
            QVERIFY(TestFiles::writeFile(m_hive, content));
        // Both commands have to give the same reason and name the file. The message is one line,
        // which the count of newlines checks.
        for (const QStringList &args : {QStringList{"profile", "show"}, QStringList{"check"}}) {
            const Result r = run(args);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(errorText), qPrintable(r.err));
            QVERIFY2(r.err.contains(m_hive), qPrintable(r.err));
            QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
            QVERIFY(!r.out.contains(QLatin1String("connect:")));
            // The unreadable value may still be close to a real login, so it must not show up in
            // either output.
            if (!secret.isEmpty())
                QVERIFY(!r.err.contains(secret) && !r.out.contains(secret));
        }
        // Neither command may repair or rewrite a profile it can't read.
        if (!content.isEmpty())
            QCOMPARE(TestFiles::readFile(m_hive), content);
    }

    // A set that is refused leaves the file as it was.
    void setRefused_data()
    {
        // hiveKind says what stands at the profile's path: "file" an ordinary file with other
        // content, "folder" a folder of that name, and "under-a-file" a path whose parent is a
        // file, so that neither it nor its folder can be made.
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("hiveKind"); // file, folder, under-a-file
        QTest::addColumn<QString>("errorText");
        QTest::newRow("unknown data source") << "NoSuchSource" << QByteArray("pw\n") << "file"
                                             << "unknown data source 'NoSuchSource'";
        // No bytes at all, unlike the single newline in profileSetShow_data(), which is a valid
        // empty password.
        QTest::newRow("no password line") << "ZentorTestSQLite" << QByteArray() << "file"
                                          << "no password line on standard input";
        QTest::newRow("profile path is a folder") << "ZentorTestSQLite" << QByteArray("pw\n") << "folder"
                                                  << "cannot write the profile";
        QTest::newRow("folder of the profile is a file") << "ZentorTestSQLite" << QByteArray("pw\n") << "under-a-file"
                                                         << "cannot write the profile";
    }

    void setRefused()
    {
        QFETCH(QString, dsn);
        QFETCH(QByteArray, input);
        QFETCH(QString, hiveKind);
        QFETCH(QString, errorText);
        // Stays the same as m_hive except for "under-a-file", where the command gets a path below
        // it. m_hive is then the file that stands in the way.
        QString hive = m_hive;
        if (hiveKind == QLatin1String("file")) {
            QVERIFY(TestFiles::writeFile(hive, OtherContent));
        } else if (hiveKind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(hive));
        } else {
            QVERIFY(TestFiles::writeFile(m_hive, OtherContent));
            hive = m_hive + QStringLiteral("/registry.reg");
        }
        const Result r = run({"profile", "set", "--dsn", dsn, "--user", "u", "--password-stdin"}, input, hive);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(errorText), qPrintable(r.err));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        // In the other two cases m_hive is a file and must hold its old bytes. For a folder, being
        // empty shows that no half-written file was left inside it.
        if (hiveKind != QLatin1String("folder"))
            QCOMPARE(TestFiles::readFile(m_hive), OtherContent);
        else
            QVERIFY(QFileInfo(hive).isDir() && QDir(hive).isEmpty());
    }

    // A profile the program could not read back is never written: values
    // that would take the file past the size it is read up to are refused
    // before anything changes, and a file already past it is named.
    void setRefusesAProfileTooLargeToRead_data()
    {
        // The limit is 16777216 bytes, which is 16 * 1024 * 1024. An empty "before" means that no
        // profile file exists.
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("passwordLength");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("errorText");
        // 5,000,000 characters are well below the limit as typed. The refusal therefore shows that
        // the command reckons with the longer form in which the file holds a password.
        QTest::newRow("5,000,000-character password")
            << "u" << 5000000 << OtherContent
            << "PASSWORD is too long: the profile could grow beyond the 16777216 bytes";
        // The same without a file: the limit is for the result of the save, not for the growth of
        // a file that is there.
        QTest::newRow("password over a missing file") << "u" << 3000000 << QByteArray() << "PASSWORD is too long";
        // With the other content counted in, this file ends about 700 bytes short of the limit:
        // 800 bytes are left free and 92 of them are used up again. It can still be read, but
        // there is no sure room for a new profile, so even a password of one character is refused.
        QTest::newRow("file near the limit")
            << "u" << 1 << OtherContent + "; " + QByteArray(16 * 1024 * 1024 - 800, 'x') + "\r\n"
            << "with these values it could grow beyond the 16777216 bytes";
        // One mebibyte past the limit. Here the file is the reason for the refusal and not the new
        // values, and the message has to say that.
        QTest::newRow("file already too large to read")
            << "u" << 1 << OtherContent + "; " + QByteArray(17 * 1024 * 1024, 'x') + "\r\n"
            << "larger than the 16777216 bytes a registry file is read up to";
    }

    void setRefusesAProfileTooLargeToRead()
    {
        QFETCH(QString, user);
        QFETCH(int, passwordLength);
        QFETCH(QByteArray, before);
        QFETCH(QString, errorText);
        if (!before.isEmpty())
            QVERIFY(TestFiles::writeFile(m_hive, before));
        // The password is a run of the same letter, as only its length matters. Up to 5,000,000
        // bytes go through standard input this way.
        const Result r = run({"profile", "set", "--dsn", "ZentorTestSQLite", "--user", user, "--password-stdin"},
                             QByteArray(passwordLength, 'p') + '\n');
        QCOMPARE(r.exitCode, 1);
        // The message is cut to 500 characters in case the output holds the long password.
        QVERIFY2(r.err.contains(errorText) && r.err.contains(QLatin1String("it was not changed")),
                 qPrintable(r.err.left(500)));
        if (before.isEmpty())
            QVERIFY(!QFileInfo::exists(m_hive));
        else
            QVERIFY(TestFiles::readFile(m_hive) == before);
        // No temporary file may stay beside the profile. Names with a leading dot are listed only
        // with QDir::Hidden.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral(".registry*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        // The tool says so rather than connecting with the build's fallback.
        if (before.size() > 16 * 1024 * 1024) {
            // Only the row with 17 MiB of filler gets here. The file near the limit is still below
            // 16 MiB, and the first two rows have small files or none.
            const Result checked = run({"check"});
            QCOMPARE(checked.exitCode, 1);
            QVERIFY2(checked.err.contains(QLatin1String("larger than the 16777216 bytes the program reads")),
                     qPrintable(checked.err));
        }
    }

    // The check refuses a desk whose journal a correction could not use, in
    // the words the window would show, whatever the database says.
    void checkFindsAJournalThatCanNotBeUsed_data()
    {
        // "fault" chooses what is put at the journal's path. "words" is a part of the expected
        // message: SQLite's own for the garbage file, the program's for the folder, where the file
        // can't be opened.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("words");
        QTest::newRow("not a database") << "garbage"
                                        << "file is not a database";
        QTest::newRow("a folder in its place") << "folder"
                                               << "无法打开";
    }

    void checkFindsAJournalThatCanNotBeUsed()
    {
        QFETCH(QString, fault);
        QFETCH(QString, words);
        fillCatalogue(Backend::SQLite);
        // The database and the profile are in order, so the journal is the only problem there can
        // be, and the result has to count exactly one.
        setProfile(Backend::SQLite);
        // The path is shared by the tests, so whatever stands there goes first: remove() takes a
        // file and removeRecursively() a folder. The line after them makes the parent folder,
        // which may not exist yet if no command has opened a journal.
        QFile::remove(journalPath());
        QDir(journalPath()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(journalPath()).absolutePath()));
        // 8192 bytes without the header of an SQLite file, so that opening may succeed but reading
        // can't.
        if (fault == QLatin1String("garbage"))
            QVERIFY(TestFiles::writeFile(journalPath(), QByteArray(8192, 'x')));
        else
            QVERIFY(QDir().mkpath(journalPath()));
        const Result r = run({"check", "A00000001"});
        // Cleared before the checks, because a failed check leaves the function at once and the
        // broken journal would then spoil later tests.
        QFile::remove(journalPath());
        QDir(journalPath()).removeRecursively();
        // The words for the window go to standard error, the status line and the count to standard
        // output.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QStringLiteral("journal:     %1: FAILED\n").arg(journalPath())), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("修改记录文件 %1").arg(journalPath())) && r.err.contains(words),
                 qPrintable(r.err));
        // The database side is checked all the same; only the journal fails.
        QVERIFY2(r.out.contains(QLatin1String("  lib_tiaoma: ok\n"))
                     && r.out.contains(QLatin1String("result:      1 problem(s)\n")),
                 qPrintable(r.out));
    }

    // A database holding part of the shared journal fails the check, which
    // names what is missing, instead of sending the desk to its own file.
    void checkFindsHalfAJournal_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("missing");
        // One row for each damaged state that a backend can have; the list differs between
        // backends.
        for (Backend b : TestDb::backends())
            for (const TestDb::HalfJournal &h : TestDb::halfJournals(b))
                QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + h.name))
                    << b << h.statements << h.missing;
    }
    void checkFindsHalfAJournal()
    {
        QFETCH(Backend, backend);
        QFETCH(QStringList, statements);
        QFETCH(QString, missing);
        // Run before the test, for what an interrupted run may have left, and again right after
        // the command. The second call comes before the checks, as a failed check would skip it
        // and leave half a journal to the tests that follow.
        TestDb::dropHalfJournal(backend);
        fillCatalogue(backend);
        // A complete journal is made first, and the statements of the row then bring it into the
        // incomplete state.
        TestDb::setUpSharedJournal(backend);
        TestDb::exec(backend, statements);
        setProfile(backend);
        const Result r = run({"check"});
        TestDb::dropHalfJournal(backend);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QLatin1String("journal:     shared, in the library database "
                                              "(zentor_journal_entry, zentor_journal_row): FAILED\n")),
                 qPrintable(r.out));
        // Besides the missing part, the message has to name the command that helps.
        QVERIFY2(r.err.contains(missing) && r.err.contains(QLatin1String("journal setup")), qPrintable(r.err));
        QVERIFY2(!r.out.contains(QLatin1String("result:      ok")), qPrintable(r.out));
    }

    void check_data() { TestDb::addBackendRows(); }

    // A connection that works, a barcode that is there: the record and its
    // copies as the window shows them, every table and column accepted.
    void check()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        setProfile(backend);
        // The blanks around the barcode are on purpose: the command trims them, and its output
        // names the plain "A00000001".
        const Result r = run({"check", " A00000001 "});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY(r.err.isEmpty());
        // The name that the server gives itself, as distinct from the engine names of engineOf().
        // Only the name and the blank after it are compared, since the version differs between
        // installations.
        const QString server = backend == Backend::SQLite       ? QStringLiteral("SQLite")
                               : backend == Backend::PostgreSQL ? QStringLiteral("PostgreSQL")
                                                                : QStringLiteral("MariaDB");
        // Each line is looked for by itself, in no order; checkFinds() checks the order. The
        // second copy has two tabs in a row where its missing date would stand. The journal named
        // here is the user's own file, as the database holds no shared one.
        for (const QString &line :
             {QStringLiteral("profile:     %1\n").arg(m_hive),
              QStringLiteral("journal:     %1: ok\n").arg(journalPath()),
              QStringLiteral("data source: %1\n").arg(TestDb::dsn(backend)), QStringLiteral("connect:     ok"),
              QStringLiteral("server:      %1 ").arg(server), QStringLiteral("barcode A00000001:\n"),
              QStringLiteral("  题名：中文题名\n"), QStringLiteral("  ISBN：978-7-01\n"),
              QStringLiteral("  索书号：I247/12\n"), QStringLiteral("  著者：王某\n"),
              QStringLiteral("  编目日期：2020-01-02\n"), QStringLiteral("  复本信息 (2):\n"),
              QStringLiteral("  A00000001\t1\t二楼书库\t2021-03-04\t2021-05-06\n"),
              QStringLiteral("  A00000002\t2\t二楼书库\t\t2021-05-07\n"), QStringLiteral("  lib_bianma: ok\n"),
              QStringLiteral("  lib_tiaoma: ok\n"), QStringLiteral("  lib_cunfang: ok\n"),
              QStringLiteral("result:      ok\n")})
            QVERIFY2(r.out.contains(line), qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(line, r.out)));
        // The servers list table and column privileges: the least-privilege
        // role holds what the program needs.
        if (backend != Backend::SQLite)
            for (const char *table : {"lib_bianma", "lib_tiaoma", "lib_cunfang"})
                QVERIFY2(r.out.contains(QStringLiteral("rights of %1:\n").arg(TestDb::user(backend)))
                             && r.out.contains(QStringLiteral("  %1: ok\n").arg(QLatin1String(table))),
                         qPrintable(r.out));

        // Without a profile: the build's fallback source, which the test
        // ODBC file does not define.
        QFile::remove(m_hive);
        // With the profile gone the command still runs and says which source it falls back on. It
        // ends with 1 because that source can't be reached here.
        const Result fallback = run({"check"});
        QCOMPARE(fallback.exitCode, 1);
        QVERIFY(fallback.out.contains(QLatin1String("(no profile: the build's fallback)")));
    }

    // What the check finds wrong, with the engine's own message where the
    // engine said something; exit 1 each time.
    void checkFinds_data()
    {
        // The two lists are parts of the output that must appear; an empty list asks for nothing
        // on that stream.
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("stdoutTexts");
        QTest::addColumn<QStringList>("stderrTexts");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            // The same fault in each engine's own words. MariaDB puts the database name before the
            // table, as in 'name.lib_cunfang', so its text begins only at the table and keeps just
            // the closing quote.
            const QString missingTable = b == Backend::SQLite ? QStringLiteral("no such table: lib_cunfang")
                                         : b == Backend::PostgreSQL
                                             ? QStringLiteral("relation \"lib_cunfang\" does not exist")
                                             : QStringLiteral("lib_cunfang' doesn't exist");
            // IM002 is ODBC's state for a data source name that isn't defined. The driver manager
            // reports it before any server is asked.
            QTest::newRow(qPrintable(n + " unknown data source"))
                << b << "unknown dsn" << QStringList{"driver:      (no such data source)", "connect:     FAILED"}
                << QStringList{"SQLSTATE IM002", "Data source name not found", "unknown data source 'ZentorNoSource'"};
            QTest::newRow(qPrintable(n + " missing table"))
                << b << "missing table"
                << QStringList{"  lib_cunfang: can't be read: ", missingTable, "result:      1 problem(s)"}
                << QStringList{};
            QTest::newRow(qPrintable(n + " missing column"))
                << b << "missing column"
                << QStringList{"  lib_tiaoma: column tm_yydate is missing\n", "  lib_bianma: ok\n"} << QStringList{};
            // The table and the column exist and can be read, so this is found only by comparing
            // the column's type.
            QTest::newRow(qPrintable(n + " column of the wrong kind"))
                << b << "wrong kind"
                << QStringList{"  lib_cunfang: column cf_place is Integer, the program needs String\n"}
                << QStringList{};
            // A barcode that isn't there is a finding as well, though the tables are in order, so
            // the exit code is 1 here too.
            QTest::newRow(qPrintable(n + " barcode not there"))
                << b << "unknown barcode" << QStringList{"barcode X0: no copy carries it\n", "  lib_tiaoma: ok\n"}
                << QStringList{};
        }
        // Wrong passwords, refused connections and missing rights need a server with logins, so
        // these rows are added only when PostgreSQL is there to run them.
        if (TestDb::postgresAvailable()) {
            const Backend pg = Backend::PostgreSQL;
            QTest::newRow("postgres wrong password")
                << pg << "wrong password" << QStringList{"driver:      PostgreSQL Unicode\n", "connect:     FAILED"}
                << QStringList{"SQLSTATE 08001",
                               QStringLiteral("password authentication failed for user \"%1\"").arg(TestDb::user(pg))};
            QTest::newRow("postgres server not there") << pg << "closed port" << QStringList{"connect:     FAILED"}
                                                       << QStringList{"SQLSTATE 08001", "Connection refused"};
            // The message names the login as well as the right, so the administrator can see whom
            // to grant it to.
            QTest::newRow("postgres no right to update")
                << pg << "no update"
                << QStringList{QStringLiteral("  lib_bianma: missing UPDATE (not granted to %1 or PUBLIC)\n")
                                   .arg(TestDb::user(pg)),
                               "  lib_cunfang: ok\n"}
                << QStringList{};
        }
    }

    void checkFinds()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, fault);
        QFETCH(QStringList, stdoutTexts);
        QFETCH(QStringList, stderrTexts);
        // Each row starts from a catalogue and a profile that pass the check. The chosen fault is
        // then the only thing wrong.
        fillCatalogue(backend);
        setProfile(backend);
        QStringList args{QStringLiteral("check")};
        if (fault == QLatin1String("unknown dsn")) {
            // Written directly into the file, since "profile set" refuses a data source it doesn't
            // know, as setRefused() shows.
            QVERIFY(TestFiles::writeFile(m_hive, TestHive::profileHive("\"ODBCNAME\"=\"ZentorNoSource\"\n")));
        } else if (fault == QLatin1String("missing table")) {
            TestDb::exec(backend, QStringLiteral("drop table lib_cunfang"));
        } else if (fault == QLatin1String("missing column")) {
            // Makes the catalogue again without the column tm_yydate. The rows that were filled in
            // are gone with it, which is why the last check of the test leaves this fault out.
            TestDb::createCatalogue(backend, false);
        } else if (fault == QLatin1String("wrong kind")) {
            TestDb::exec(backend, {QStringLiteral("drop table lib_cunfang"),
                                   QStringLiteral("create table lib_cunfang (cf_id integer, cf_place integer)")});
            // A table made anew carries none of the rights of the dropped one. Without this the
            // check would report missing rights and not the wrong type.
            TestDb::grantRights(backend);
        } else if (fault == QLatin1String("unknown barcode")) {
            args << QStringLiteral("X0");
        } else if (fault == QLatin1String("wrong password")) {
            // The command writes the profile without trying the login, so the wrong password only
            // shows when "check" connects.
            const Result r = run(
                {"profile", "set", "--dsn", TestDb::dsn(backend), "--user", TestDb::user(backend), "--password-stdin"},
                "not the password\n");
            QCOMPARE(r.exitCode, 0);
        } else if (fault == QLatin1String("closed port")) {
            // A data source of its own that points at port 1, where no server is expected to
            // listen. The user name is put into digits by hand, because the profile file holds it
            // in that form.
            TestDb::addPostgresDataSource(QStringLiteral("ZentorClosedPort"), 1);
            QVERIFY(TestFiles::writeFile(
                m_hive, TestHive::profileHive("\"ODBCNAME\"=\"ZentorClosedPort\"\n\"USERNAME\"=\""
                                              + TestHive::loginDigits(TestDb::user(backend)) + "\"\n")));
        } else if (fault == QLatin1String("no update")) {
            // Takes back the right on one column only. That is enough for the check to report
            // UPDATE as missing for the table.
            TestDb::exec(backend,
                         QStringLiteral("revoke update (bm_date) on lib_bianma from %1").arg(TestDb::user(backend)));
        }
        // Read after the fault was set up, since some of the faults rewrite the profile
        // themselves.
        const QByteArray profileBefore = TestFiles::readFile(m_hive);
        const Result r = run(args);
        QCOMPARE(r.exitCode, 1);
        // Connected or not, the lines come in the same order and the last
        // one is the result.
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        qsizetype previous = -1;
        for (const char *label : {"profile:", "data source:", "user:", "driver:", "connect:", "journal:"}) {
            qsizetype at = 0;
            // Stops at the first line with the label. When there is none, "at" reaches the number
            // of lines and the check below fails with the whole output.
            while (at < lines.size() && !lines.at(at).startsWith(QLatin1String(label)))
                ++at;
            QVERIFY2(at < lines.size() && at > previous,
                     qPrintable(QStringLiteral("'%1' missing or out of order in:\n%2").arg(label, r.out)));
            previous = at;
        }
        // Whatever went wrong, the output still ends with a result line, and that line doesn't say
        // ok.
        QVERIFY2(lines.constLast().startsWith(QLatin1String("result:      ")) && !lines.constLast().endsWith("ok"),
                 qPrintable(r.out));
        for (const QString &t : stdoutTexts)
            QVERIFY2(r.out.contains(t), qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(t, r.out)));
        for (const QString &t : stderrTexts)
            QVERIFY2(r.err.contains(t), qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(t, r.err)));
        // The check writes nothing: not the profile, not the catalogue.
        QCOMPARE(TestFiles::readFile(m_hive), profileBefore);
        // The three faults left out changed the tables themselves. For the others the cataloguing
        // date is still the one fillCatalogue() wrote.
        if (fault != QLatin1String("missing table") && fault != QLatin1String("missing column")
            && fault != QLatin1String("wrong kind"))
            QCOMPARE(TestDb::rows(backend, QStringLiteral("select bm_date from lib_bianma")),
                     QStringList{QStringLiteral("2020-01-02T00:00:00")});
    }

    // The journal listed: newest first, filtered by time, as CSV.
    void journalList()
    {
        const QString path = m_dir.filePath(QStringLiteral("list-journal.db"));
        QFile::remove(path);
        {
            // The inner block closes the journal before the command opens the same file.
            LocalJournal journal(path);
            // This entry names no computer and no user. The check after the block shows that the
            // journal fills in this computer's name when the entry is added.
            JournalEntry old;
            old.at = QDateTime(QDate(2026, 1, 5), QTime(9, 0));
            old.dataSource = QStringLiteral("Lib");
            old.barcode = QStringLiteral("A00000001");
            old.title = QStringLiteral("旧的修改");
            old.newDate = QDate(2026, 1, 1);
            old.catalogueStep = StepState::Applied;
            journal.add(old);
            // A copy, so that the two entries differ only in what the filters and the order are
            // tested on.
            JournalEntry recent = old;
            recent.at = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
            recent.barcode = QStringLiteral("A00000002");
            // A comma and quotes in the title: both have a meaning in CSV and force the field to
            // be quoted.
            recent.title = QStringLiteral("新的修改, \"引号\"");
            recent.computer = QStringLiteral("desk-2");
            recent.osUser = QStringLiteral("wang");
            journal.add(recent);
        }
        // Every entry names its computer: this one's unless given.
        QCOMPARE(LocalJournal(path).entry(1, false).computer, ThisComputer());
        // The first two filters match only the newer entry and the third matches none. No match is
        // still exit 0: an empty list is an answer and not an error.
        for (const QStringList &filter : {QStringList{"--computer", "desk-2"}, QStringList{"--user", "wang"},
                                          QStringList{"--computer", "desk-9"}}) {
            const Result only = run(QStringList{"journal", "list", "--file", path} + filter);
            QCOMPARE(only.exitCode, 0);
            // Comparing with "!=" covers both cases in one check: A00000002 has to be there when
            // the filter matches and has to be missing when it doesn't.
            const bool none = filter.last() == QLatin1String("desk-9");
            QVERIFY2(only.out.contains(QLatin1String("A00000002")) != none
                         && !only.out.contains(QLatin1String("A00000001")),
                     qPrintable(filter.join(' ') + QLatin1String(": ") + only.out));
            if (!none)
                QVERIFY2(only.out.contains(QLatin1String("desk-2  wang")), qPrintable(only.out));
        }
        QVERIFY(run({"journal", "list", "--file", path, "--user", "wang", "--csv"})
                    .out.contains(QStringLiteral(",desk-2,wang,")));
        // Without a filter both entries come. indexOf() gives -1 for a text that isn't there, and
        // -1 would count as "before", so the first entry's presence is checked on its own.
        Result r = run({"journal", "list", "--file", path});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.indexOf(QLatin1String("A00000002")) >= 0
                     && r.out.indexOf(QLatin1String("A00000002")) < r.out.indexOf(QLatin1String("A00000001")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("旧的修改")));

        // The date lies between the entries of January and March, so one entry is left.
        r = run({"journal", "list", "--file", path, "--since", "2026-02-01", "--csv"});
        QCOMPARE(r.exitCode, 0);
        // The CSV begins with the UTF-8 byte order mark, by which spreadsheet programs recognise
        // the encoding. It is looked for in the raw bytes.
        QVERIFY(r.rawOut.startsWith("\xEF\xBB\xBF"));
        // Skips the three bytes of the mark and splits at CR LF. The two lines are the header and
        // the one entry.
        const QStringList lines = QString::fromUtf8(r.rawOut.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // Quotes inside a field are doubled and the whole field is quoted, so the title's last
        // quote comes out as three in a row.
        QVERIFY(lines.at(1).contains(QStringLiteral("\"新的修改, \"\"引号\"\"\"")));

        // A date that can't be read is an error of usage, exit 2. A journal file that doesn't
        // exist is a failure of the work, exit 1.
        QCOMPARE(run({"journal", "list", "--file", path, "--since", "yesterday"}).exitCode, 2);
        QCOMPARE(run({"journal", "list", "--file", m_dir.filePath(QStringLiteral("none.db"))}).exitCode, 1);
    }

    // A correction taken back from the command line: the tables as before,
    // the correction marked undone in the journal.
    void journalUndo_data() { TestDb::addBackendRows(); }
    void journalUndo()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        setProfile(backend);
        // Rows of both tables in one list, sorted by barcode, so that a single comparison covers
        // all that the correction could change.
        const QStringList before = TestDb::rows(backend, QStringLiteral("select * from lib_tiaoma order by tm_barcode"))
                                   + TestDb::rows(backend, QStringLiteral("select * from lib_bianma"));
        const QString path = m_dir.filePath(QStringLiteral("undo-journal-%1.db").arg(TestDb::name(backend)));
        QFile::remove(path);
        qint64 id = 0;
        {
            // The correction is made in this process, through the same class as in the program.
            // The block ends before the command runs, so the journal file and the connection are
            // released by then.
            auto db = TestDb::openLibDb(backend);
            LocalJournal journal(path);
            Desk cat(QStringLiteral("LibDB"));
            cat.setJournal(&journal);
            QVERIFY(cat.find(QStringLiteral("A00000002")));
            // All four choices are on. One barcode was looked up, yet both copies of the book are
            // written, which is why the undo below speaks of two copy rows.
            cat.writeDates({true, true, true, true}, QDate(2030, 7, 15));
            id = *cat.latestUndoable();
        }
        // --file makes the command use this journal and not the one the program would choose.
        const Result r = run({"journal", "undo", QString::number(id), "--file", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QLatin1String("2 copy rows restored")), qPrintable(r.out));
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select * from lib_tiaoma order by tm_barcode"))
                     + TestDb::rows(backend, QStringLiteral("select * from lib_bianma")),
                 before);
        // The entry that was taken back points to the entry of its undo. Zero means not undone.
        const qint64 undoId = LocalJournal(path).entry(id, false).undoneBy;
        QVERIFY(undoId != 0);
        // Once is enough: a second undo is refused.
        QCOMPARE(run({"journal", "undo", QString::number(id), "--file", path}).exitCode, 1);
        // The undo itself can be taken back: the correction's date again.
        const Result redo = run({"journal", "undo", QString::number(undoId), "--file", path});
        // Undoing an undo is reported as "redone", and the date of the correction is in the table
        // again.
        QVERIFY2(redo.exitCode == 0, qPrintable(redo.out + redo.err));
        QVERIFY2(redo.out.startsWith(QStringLiteral("redone: undo entry %1").arg(undoId)), qPrintable(redo.out));
        QVERIFY(TestDb::rows(backend, QStringLiteral("select bm_date from lib_bianma where bm_code=7"))
                    .value(0)
                    .startsWith(QLatin1String("2030-07-15")));
    }

    // The command previews a delivery file as the batch window does (the
    // same rows from the same lookups), and --apply writes it as one batch
    // of the program's journal, its exit status saying that a line was not.
    void batchFromAShell_data() { TestDb::addBackendRows(); }
    void batchFromAShell()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        setProfile(backend);
        // With --apply the command writes into the user's own journal, so entries of earlier tests
        // are cleared away.
        QFile::remove(journalPath());
        const QString file = m_dir.filePath(QStringLiteral("delivery.csv"));
        {
            // The block closes the file, so its content is on disk before the command reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A file as a supplier may send it: a header line, a second column, CR LF line ends.
            // The barcodes are not in sorted order and one is unknown, so both the order and the
            // failing line can be checked.
            f.write("barcode,note\r\nA00000002,x\r\nNOSUCH,y\r\nA00000001,z\r\n");
        }
        const QStringList args{"batch", "--file", file, "--date", "2030-07-15", "--shelving", "--initial"};
        const QString tables = QStringLiteral("select * from lib_tiaoma order by tm_barcode");
        const QStringList before = TestDb::rows(backend, tables);
        // Without --apply the run is a preview. One unknown barcode makes the exit code 1, and the
        // table stays as it was.
        Result r = run(args);
        QCOMPARE(r.exitCode, 1); // an unknown barcode
        QCOMPARE(TestDb::rows(backend, tables), before);

        // The window's way: the same file, looked up and previewed in-process.
        QStringList expected;
        {
            auto db = TestDb::openLibDb(backend);
            BatchList list;
            QList<BatchLine> lines;
            // The lookup works on a list of copies of the lines, fills them in place, and the
            // results are then put back under the same index. The order of the lines must
            // therefore not change in between.
            for (const QString &b : BatchBarcodesOfFile(file))
                lines << list.line(list.add(b));
            BatchLookup lookup(QStringLiteral("LibDB"));
            // The list has to know how the database holds its dates before classify() compares the
            // old values with the new date.
            list.setTextDates(lookup.textDates());
            const auto copies = lookup.lookUp(lines);
            for (qsizetype i = 0; i < lines.size(); ++i)
                list.setFound(int(i), lines.at(i));
            for (auto it = copies.cbegin(); it != copies.cend(); ++it)
                list.setCopies(it.key(), it.value());
            // The same choices as the command line makes: no cataloguing date, the initial and the
            // shelving date on, and not all copies of the book.
            const DateChoices choices{false, true, true, false};
            list.classify(choices);
            expected = BatchPreviewText(list, choices, QDate(2030, 7, 15));
        }
        QStringList printed;
        // Lines with '#' carry remarks and totals and are no part of the preview, so they are
        // dropped before the two are compared.
        for (const QString &line : r.out.split(QLatin1Char('\n')))
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                printed << line;
        QCOMPARE(printed, expected);
        // Two known barcodes with two dates each give four lines. The unknown barcode gives none
        // and appears only among the remarks.
        QCOMPARE(printed.size(), 4);
        QVERIFY2(printed.at(0).startsWith(QLatin1String("1\tA00000002\t7\t")), qPrintable(printed.at(0)));
        QVERIFY2(printed.at(1).contains(QLatin1String("\tshelving\tNULL\t2030-07-15\tchange")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QLatin1String("# line 2 NOSUCH: unknown barcode")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QLatin1String("4 values to change in 1 records and 2 copies")), qPrintable(r.out));

        // The known barcodes are written although one line can't be. The exit code stays 1, so a
        // script learns that the delivery wasn't taken in completely.
        r = run(args + QStringList{"--apply"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QLatin1String(": 2 records written, 0 failed")), qPrintable(r.out));
        // Cuts the batch's identifier out of the text, from after "batch " up to the next colon.
        const QString batch = r.out.section(QStringLiteral("batch "), 1).section(QLatin1Char(':'), 0, 0);
        LocalJournal journal(journalPath());
        const QList<JournalEntry> entries = journal.batchEntries(batch);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).barcode, QStringLiteral("A00000002"));
        // Each copy must carry the new date twice, once for the initial and once for the shelving
        // date.
        for (const QString &row : TestDb::rows(backend, tables))
            QVERIFY2(row.count(QLatin1String("2030-07-15")) == 2, qPrintable(row));
    }

    // A --file that is no file of barcodes is refused at once, saying so:
    // the command neither reads a device that never ends nor waits for a
    // pipe that no one writes to.
    void batchFileRefused_data()
    {
        // "fifo" is not a path but a mark: the test replaces it with a pipe that it makes in its
        // own folder.
        QTest::addColumn<QString>("file");
        QTest::newRow("a device that never ends") << "/dev/zero";
        QTest::newRow("a pipe with no writer") << "fifo";
    }
    void batchFileRefused()
    {
        QFETCH(QString, file);
        fillCatalogue(Backend::SQLite);
        setProfile(Backend::SQLite);
        if (file == QLatin1String("fifo")) {
            file = m_dir.filePath(QStringLiteral("delivery.fifo"));
            // mkfifo() fails when the name is taken. The test runs once for each row, and the
            // folder is kept between them.
            QFile::remove(file);
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        }
        // Had the command tried to read either of these, it would not come back, and run() would
        // kill it after two minutes and report -1.
        const Result r = run({"batch", "--file", file, "--date", "2030-07-15", "--shelving", "--apply"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("batch: 无法读取文件 %1：这不是普通文件").arg(file)), qPrintable(r.err));
        // Nothing was looked up or written, even with --apply given.
        QVERIFY(r.out.isEmpty());
    }

    // A desk's local history moves into the shared journal once: copied
    // with its undo links, recognised when it comes again (also when the
    // desk's marks were lost), and then listed, undone and checked there
    // by the commands that use the program's journal.
    void journalPush_data() { TestDb::addBackendRows(); }
    void journalPush()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        setProfile(backend);
        const QString tables = QStringLiteral("select * from lib_tiaoma order by tm_barcode");
        const QStringList before = TestDb::rows(backend, tables);
        const QString path = m_dir.filePath(QStringLiteral("push-journal-%1.db").arg(TestDb::name(backend)));
        QFile::remove(path);
        {
            // Makes three entries: a correction of the first copy, its undo, and a correction
            // found through the second copy. So the push has a pair of linked entries to copy and
            // one that stands alone.
            auto db = TestDb::openLibDb(backend);
            LocalJournal journal(path);
            Desk cat(QStringLiteral("LibDB"));
            cat.setJournal(&journal);
            QVERIFY(cat.find(QStringLiteral("A00000001")));
            cat.writeDates({false, true, true, true}, QDate(2030, 7, 15));
            cat.takeBack(*cat.latestUndoable());
            QVERIFY(cat.find(QStringLiteral("A00000002")));
            cat.writeDates({false, true, true, true}, QDate(2031, 1, 2));
        }
        const QStringList corrected = TestDb::rows(backend, tables);
        QVERIFY(corrected != before);

        // There is no shared journal yet, so the push is refused. Setting it up is a separate
        // step.
        const Result refused = run({"journal", "push", "--file", path});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QLatin1String("holds no shared journal")), qPrintable(refused.err));

        TestDb::setUpSharedJournal(backend);
        // One line for each entry, with its fields joined by '|': uid, kind, undoes, undone_by,
        // computer and the number of rows. The left join keeps an entry without rows, with a count
        // of 0.
        const QString shared = QStringLiteral("select e.entry_uid, e.kind, e.undoes, e.undone_by, e.computer, "
                                              "count(r.seq) from zentor_journal_entry e left join zentor_journal_row r "
                                              "on r.entry_id=e.id group by e.id, e.entry_uid, e.kind, e.undoes, "
                                              "e.undone_by, e.computer order by e.id");
        Result r = run({"journal", "push", "--file", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.startsWith(QLatin1String("journal push: 3 entries copied")), qPrintable(r.out));
        const QStringList copied = TestDb::rows(backend, shared);
        QCOMPARE(copied.size(), 3);
        // The undo names the copy of its correction, which names the undo.
        const QStringList ids =
            TestDb::rows(backend, QStringLiteral("select id from zentor_journal_entry order by id"));
        // Counted from 0, field 3 of the first entry is undone_by and field 2 of the second is
        // undoes. Both must hold the new ids of the shared journal; the ids of the desk's own file
        // would point to the wrong entries.
        QCOMPARE(copied.at(0).section(QLatin1Char('|'), 3, 3), ids.at(1));
        QCOMPARE(copied.at(1).section(QLatin1Char('|'), 2, 2), ids.at(0));
        // The undo took two rows with it, one for each copy of the book.
        QCOMPARE(copied.at(1).section(QLatin1Char('|'), 5, 5), QStringLiteral("2"));

        // Again, and again with the desk's marks gone: nothing more is copied.
        r = run({"journal", "push", "--file", path});
        QVERIFY2(r.out.startsWith(QLatin1String("journal push: 0 entries copied")), qPrintable(r.out));
        {
            // The column pushed_as is where the desk's file remembers what it has already sent.
            // Clearing it is like restoring an old copy of the file, so the entries must be
            // recognised from the shared side.
            QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("push-marks"));
            file.setDatabaseName(path);
            QVERIFY(file.open());
            QVERIFY(QSqlQuery(file).exec(QStringLiteral("update entries set pushed_as=null")));
            file.close();
        }
        // A connection may be removed only when no QSqlDatabase or query uses it any more, which
        // is why the handle lives in the block above.
        QSqlDatabase::removeDatabase(QStringLiteral("push-marks"));
        r = run({"journal", "push", "--file", path});
        QVERIFY2(r.out.startsWith(QLatin1String("journal push: 0 entries copied into the shared journal of %1, 3 "
                                                "found there already")
                                      .arg(TestDb::dsn(backend))),
                 qPrintable(r.out));
        // Neither run added, changed or linked anything anew.
        QCOMPARE(TestDb::rows(backend, shared), copied);

        // The commands use the shared journal now, and say so.
        r = run({"journal", "list"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains(QLatin1String("journal: shared")), qPrintable(r.err));
        QCOMPARE(r.out.count(QLatin1Char('\n')), 3);
        // Each line with the login that pushed it, as the server recorded it
        // (MariaDB adds the host it saw); SQLite has no logins.
        if (backend != Backend::SQLite)
            QCOMPARE(r.out.count(QStringLiteral("  login %1").arg(TestDb::user(backend))), 3);
        r = run({"check"});
        QVERIFY2(r.out.contains(QLatin1String("journal:     shared, in the library database")), qPrintable(r.out));
        // The third entry is the correction that still stands. The first was already taken back
        // before the push, so undoing this one brings the table back to its first state.
        r = run({"journal", "undo", ids.at(2)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(TestDb::rows(backend, tables), before);
    }

    // A batch from the shell: listed with its identifier on each entry,
    // taken back as one (the tables exactly as before, the undos a batch of
    // their own), refused a second time; pushed into the shared journal
    // with its batches, where the batch of undos is taken back in turn.
    void journalBatch_data() { TestDb::addBackendRows(); }
    void journalBatch()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        setProfile(backend);
        const QString tables = QStringLiteral("select * from lib_tiaoma order by tm_barcode");
        const QStringList before = TestDb::rows(backend, tables);
        const QString path = m_dir.filePath(QStringLiteral("batch-journal-%1.db").arg(TestDb::name(backend)));
        QFile::remove(path);
        QString batch;
        {
            // The steps of the batch window, done in this process: collect the barcodes, look them
            // up, put the results into the list and apply the two dates. The block then closes the
            // journal for the command.
            auto db = TestDb::openLibDb(backend);
            LocalJournal journal(path);
            BatchList list;
            list.add(QStringLiteral("A00000001"));
            list.add(QStringLiteral("A00000002"));
            BatchLookup lookup(QStringLiteral("LibDB"));
            QList<BatchLine> lines = list.lines();
            const QHash<QString, QList<BatchCopy>> copies = lookup.lookUp(lines);
            for (int i = 0; i < lines.size(); ++i)
                list.setFound(i, lines.at(i));
            for (auto it = copies.cbegin(); it != copies.cend(); ++it)
                list.setCopies(it.key(), it.value());
            list.setTextDates(lookup.textDates());
            BatchRun run(QStringLiteral("LibDB"), &journal);
            // apply() returns how many lines were written, here both. The identifier is read
            // afterwards, when the run has one.
            QCOMPARE(run.apply(list, {false, true, true, false}, QDate(2030, 7, 15)), 2);
            batch = run.batchId();
        }
        const QStringList corrected = TestDb::rows(backend, tables);
        QVERIFY(corrected != before);

        Result r = run({"journal", "list", "--file", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count(QStringLiteral("  batch ") + batch + QLatin1Char('\n')), 2);

        // Two entries with two dates each make four values written back. "left alone" counts
        // values that the undo didn't restore, and there are none here.
        r = run({"journal", "undo", "--batch", batch, "--file", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("undone: batch %1 (2 entries), 2 undo entries as batch ").arg(batch))
                     && r.out.contains(QLatin1String(", 4 values written back, 0 left alone")),
                 qPrintable(r.out));
        QCOMPARE(TestDb::rows(backend, tables), before);
        // The undos form a batch with an identifier of its own, which stands between " as batch "
        // and the next comma. It is needed further down to take the undo back.
        const QString undos = r.out.section(QLatin1String(" as batch "), 1).section(QLatin1Char(','), 0, 0);
        QCOMPARE(LocalJournal(path).batchEntries(undos).size(), qsizetype(2));
        r = run({"journal", "undo", "--batch", batch, "--file", path});
        QCOMPARE(r.exitCode, 1);
        // The value of --batch is missing, so the parser takes the next word for it, "--file". The
        // path is then left over as an entry number beside a batch, which is an error of usage,
        // exit 2.
        QCOMPARE(run({"journal", "undo", "--batch", "--file", path}).exitCode, 2);

        TestDb::setUpSharedJournal(backend);
        r = run({"journal", "push", "--file", path});
        // Two corrections and two undos. Below, the identifiers of both batches have come along,
        // in the order in which the entries were made.
        QVERIFY2(r.out.startsWith(QLatin1String("journal push: 4 entries copied")), qPrintable(r.out + r.err));
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select batch_uid from zentor_journal_entry order by id")),
                 QStringList({batch, batch, undos, undos}));
        // Without --file this works on the shared journal. Taking back the batch of undos writes
        // the corrected dates again.
        r = run({"journal", "undo", "--batch", undos});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("redone: batch %1").arg(undos)), qPrintable(r.out));
        QCOMPARE(TestDb::rows(backend, tables), corrected);
    }

    // The script "journal setup --print" gives, for the profile's engine (it
    // connects to ask) or the one named (without connecting), is the one
    // installed, and the engine runs it; printing creates nothing.
    void journalSetupPrint_data()
    {
        // "named" tells whether the engine is given with --engine or has to be found out through
        // the profile's connection.
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("named");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + " of the profile")) << b << false;
            QTest::newRow(qPrintable(TestDb::name(b) + " named")) << b << true;
        }
    }

    void journalSetupPrint()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, named);
        // Starts without tables, so the empty list below proves that printing made none.
        TestDb::dropTables(backend);
        setProfile(backend);
        QStringList args{"journal", "setup", "--print"};
        if (named)
            args << "--engine" << engineOf(backend);
        const Result r = run(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Compared as bytes, so a change of line ends or encoding on the way out would be noticed.
        QCOMPARE(r.rawOut, journalScripts(engineOf(backend)));
        QCOMPARE(journalTables(backend), QStringList());

        // Runs what was printed, not the script from the source folder, as an administrator would
        // who saves the output to a file.
        const QString script = m_dir.filePath(QStringLiteral("printed.sql"));
        QVERIFY(TestFiles::writeFile(script, r.rawOut));
        TestDb::execFile(backend, script);
        QCOMPARE(journalTables(backend),
                 (QStringList{"zentor_journal_entry", "zentor_journal_row", "zentor_journal_version"}));
        TestDb::dropTables(backend);
    }

    // The script of an engine no test server runs, printed without any
    // connection (no profile, no data source).
    void journalSetupPrintSqlServer()
    {
        // engineOf() knows only the engines under test, so the name is written out here.
        const Result r = run({"journal", "setup", "--print", "--engine", "sqlserver"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.rawOut, journalScripts(QStringLiteral("sqlserver")));
    }

    // The database's owner sets the tables up once; a second time changes no
    // entry.
    void journalSetup_data() { TestDb::addBackendRows(); }
    void journalSetup()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        // Creating tables and routines takes the owner's login. journalSetupRefused() shows what
        // the clerk's login gets.
        setProfile(backend, TestDb::ownerUser(backend), TestDb::ownerPassword(backend));
        const Result r = run({"journal", "setup"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("journal setup: created zentor_journal_entry, zentor_journal_row, "
                                                 "zentor_journal_version in %1 (%2), version 2\n")
                                      .arg(TestDb::dsn(backend), engineOf(backend))),
                 qPrintable(r.out));
        QCOMPARE(journalTables(backend),
                 (QStringList{"zentor_journal_entry", "zentor_journal_row", "zentor_journal_version"}));

        // An entry with one row, written by plain statements so that its content is known. The
        // table is new, so the entry gets id 1, to which the row refers.
        TestDb::exec(backend, {QStringLiteral("insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, "
                                              "data_source, book_code, barcode, title, kind, catalogue_date, "
                                              "initial_registration_date, shelving_date, all_copies, catalogue_step, "
                                              "copy_step, copy_rows) values ('e-1', '2026-12-16T11:00:00+08:00', "
                                              "'desk-1', 'librarian', 'Lib', '7', 'A00000001', '中文题名', 0, 1, 0, 0, "
                                              "0, 2, 0, 0)"),
                               QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, fate) "
                                              "values (1, 1, 'A00000001', 0)")});
        const QString state = QStringLiteral("select e.id, e.entry_uid, e.title, e.catalogue_left_alone, "
                                             "e.left_alone_rows, r.seq, r.barcode from zentor_journal_entry e "
                                             "join zentor_journal_row r on r.entry_id=e.id");
        const QStringList before = TestDb::rows(backend, state);
        // The two zeros after the title are columns that the insert doesn't name, so they come
        // from their defaults.
        QCOMPARE(before, QStringList{QStringLiteral("1|e-1|中文题名|0|0|1|A00000001")});

        // A second time: on a server the routines are made again as this
        // program's (a journal set up by an older one gets what they check
        // now: here the routine recording a step, made to check nothing),
        // every entry and right kept; SQLite has no routines, and is refused.
        TestDb::grantRights(backend);
        // Replaces the routine with one that does nothing and refuses nothing. If the second setup
        // left it in place, the call near the end would succeed without a message.
        if (backend == Backend::PostgreSQL)
            TestDb::exec(backend, QStringLiteral("create or replace function zentor_journal_set_step(p_entry bigint, "
                                                 "p_step integer, p_state integer, p_message varchar) returns void "
                                                 "language sql security definer as $$ select $$"));
        else if (backend == Backend::MariaDB)
            TestDb::exec(backend,
                         QStringLiteral("create or replace procedure zentor_journal_set_step(in p_entry bigint, "
                                        "in p_step integer, in p_state integer, in p_message varchar(2000)) "
                                        "sql security definer begin end"));
        const Result again = run({"journal", "setup"});
        // With no routines to renew there is nothing left for the command to do on SQLite, so it
        // says what it found and ends with 1.
        if (backend == Backend::SQLite) {
            QCOMPARE(again.exitCode, 1);
            QVERIFY2(again.err.contains(QStringLiteral("the shared journal in %1 (%2) is version 2 already; "
                                                       "nothing was created or changed")
                                            .arg(TestDb::dsn(backend), engineOf(backend))),
                     qPrintable(again.err));
            QVERIFY(again.out.isEmpty());
        } else {
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
            QVERIFY2(again.out.startsWith(QStringLiteral("journal setup: the shared journal in %1 (%2) is version 2 "
                                                         "already; made its routines again as this program's, "
                                                         "keeping every entry and right\n")
                                              .arg(TestDb::dsn(backend), engineOf(backend))),
                     qPrintable(again.out));
            // The clerk's right to call them is kept: the routines themselves
            // answer, as this program made them.
            const QString verb = backend == Backend::PostgreSQL ? QStringLiteral("select") : QStringLiteral("call");
            // No entry has the id 424242, so the routine itself must refuse. A message about
            // rights instead would mean that the clerk had lost the right to call it.
            QString refused = TestDb::runAsClerk(
                backend, {verb + QStringLiteral(" zentor_journal_set_outcome(424242, 0, 0, 0, '[]', 1)")});
            QVERIFY2(refused.contains(QLatin1String("awaiting its outcome")), qPrintable(refused));
            // This is the routine that was emptied above. Its own refusal shows that the setup put
            // the real one back.
            refused =
                TestDb::runAsClerk(backend, {verb + QStringLiteral(" zentor_journal_set_step(424242, 1, 2, null)")});
            QVERIFY2(refused.contains(QLatin1String("sealed entry")), qPrintable(refused));
        }
        // Holds for all the engines: the entry, its row and the values in them are the same as
        // before the second setup.
        QCOMPARE(TestDb::rows(backend, state), before);
    }

    // A journal of version 1 (the tables alone, which the clerk wrote
    // itself) is upgraded in place: every entry kept as it was, the clerk's
    // rights to write the tables taken back, and an entry made before is
    // still undone byte for byte, now through the routines.
    void journalSetupUpgrades_data() { TestDb::addBackendRows(); }
    void journalSetupUpgrades()
    {
        QFETCH(Backend, backend);
        fillCatalogue(backend);
        // Starts from a journal of the present version, writes one correction into it and then
        // takes the structure back to version 1. The entry is therefore one that the program made
        // itself.
        TestDb::setUpSharedJournal(backend);
        const QString tables = QStringLiteral("select * from lib_tiaoma order by tm_barcode");
        const QStringList before = TestDb::rows(backend, tables);
        qint64 id = 0;
        {
            auto db = TestDb::openLibDb(backend);
            SharedJournal journal(QStringLiteral("LibDB"));
            Desk cat(QStringLiteral("LibDB"));
            cat.setJournal(&journal);
            QVERIFY(cat.find(QStringLiteral("A00000001")));
            // Both copies of the book are written, so the entry has two rows. That number comes
            // back below, in the kept rows and in sealed_rows.
            cat.writeDates({false, true, true, true}, QDate(2030, 7, 15));
            id = *cat.latestUndoable();
        }
        QVERIFY(TestDb::rows(backend, tables) != before);
        // What version 1 was: no routines, no version, none of their columns,
        // and the clerk's rights to write the tables.
        const bool pg = backend == Backend::PostgreSQL;
        TestDb::dropJournalRoutines(backend);
        // MariaDB keeps index names per table and wants the table in the statement; the other two
        // know an index by its name alone.
        QStringList toFirst{QStringLiteral("drop table zentor_journal_version"),
                            backend == Backend::MariaDB
                                ? QStringLiteral("drop index ix_zentor_journal_row_entry_barcode on zentor_journal_row")
                                : QStringLiteral("drop index ix_zentor_journal_row_entry_barcode")};
        for (const char *c : {"db_login", "desk_at_utc", "rows_added", "sealed_rows", "open_token", "outcome_recorded"})
            toFirst << QStringLiteral("alter table zentor_journal_entry drop column %1").arg(QLatin1String(c));
        // A MariaDB account is a user together with a host, so it is written 'name'@'%'.
        // PostgreSQL takes the plain name of the role.
        const QString clerk = pg ? TestDb::user(backend) : QStringLiteral("'%1'@'%'").arg(TestDb::user(backend));
        // In version 1 the clerk wrote the tables directly: inserts into both, and updates of the
        // columns that record how an entry went. These are the rights that must be gone after the
        // upgrade.
        if (backend != Backend::SQLite)
            toFirst << QStringLiteral("grant insert on zentor_journal_entry to %1").arg(clerk)
                    << QStringLiteral("grant insert on zentor_journal_row to %1").arg(clerk)
                    << QStringLiteral("grant update (catalogue_step, copy_step, undone_by, message) on "
                                      "zentor_journal_entry to %1")
                           .arg(clerk)
                    << QStringLiteral("grant update (fate) on zentor_journal_row to %1").arg(clerk);
        TestDb::exec(backend, toFirst);
        // Names only columns that version 1 has as well, so the same query can run before and
        // after the upgrade.
        const QString kept = QStringLiteral("select e.id, e.entry_uid, e.at_utc, e.computer, e.copy_step, e.copy_rows, "
                                            "r.seq, r.barcode, r.init_before, r.log_before, r.log_written, r.fate "
                                            "from zentor_journal_entry e join zentor_journal_row r on r.entry_id=e.id "
                                            "order by e.id, r.seq");
        const QStringList journaled = TestDb::rows(backend, kept);
        QCOMPARE(journaled.size(), 2);

        setProfile(backend);
        // With the clerk's profile the check only reports the old version and upgrades nothing.
        Result r = run({"check"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QLatin1String("version 1 and needs upgrading")), qPrintable(r.err));

        setProfile(backend, TestDb::ownerUser(backend), TestDb::ownerPassword(backend));
        r = run({"journal", "setup"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("journal setup: upgraded the shared journal in %1 (%2) from version 1 "
                                                 "to 2, keeping its 1 entries\n")
                                      .arg(TestDb::dsn(backend), engineOf(backend))),
                 qPrintable(r.out));
        // The clerk's rights for the present version are granted after the upgrade, as the new
        // routines didn't exist before it.
        TestDb::grantRights(backend);
        QCOMPARE(TestDb::rows(backend, kept), journaled);
        // The column was dropped on the way back to version 1. The upgrade fills it again from the
        // rows the entry has, which are two.
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select sealed_rows from zentor_journal_entry")),
                 QStringList{QStringLiteral("2")});
        if (backend != Backend::SQLite) {
            // One of the columns the clerk could change in version 1. Now the server refuses the
            // direct update.
            const QString refused = TestDb::runAsClerk(
                backend, {QStringLiteral("update zentor_journal_row set fate=1 where entry_id=%1").arg(id)});
            QVERIFY2(refused.contains(pg ? QLatin1String("permission denied") : QLatin1String("command denied")),
                     qPrintable(refused));
        }

        setProfile(backend);
        // Back to the clerk's login, since that is the one which must be able to check the journal
        // and undo the old entry.
        r = run({"check"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        r = run({"journal", "undo", QString::number(id)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(TestDb::rows(backend, tables), before);
        TestDb::dropTables(backend);
    }

    // What "journal setup" refuses, each time with the tables as they were:
    // none made, none dropped.
    void journalSetupRefused_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("errorTexts");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            // One table of the journal's name is enough for a refusal. The command doesn't look
            // further or fill in what is missing.
            QTest::newRow(qPrintable(n + ", one table there already"))
                << b << "entry table there"
                << QStringList{
                       QStringLiteral("zentor_journal_entry is already in %1 (%2)").arg(TestDb::dsn(b), engineOf(b))};
            // sqlserver is an engine the command knows but none of the test backends, so the name
            // is accepted and then doesn't fit the data source.
            QTest::newRow(qPrintable(n + ", another engine named"))
                << b << "other engine"
                << QStringList{QStringLiteral("the data source %1 is %2, not sqlserver; nothing was created")
                                   .arg(TestDb::dsn(b), engineOf(b))};
        }
        // A statement that fails after the tables were made: they go again.
        for (Backend b : TestDb::backends())
            if (b != Backend::MariaDB) // index names are the table's own there
                QTest::newRow(qPrintable(TestDb::name(b) + ", index name taken"))
                    << b << "index name taken"
                    << QStringList{"create index ix_zentor_journal_row_barcode", "failed in",
                                   "Nothing was left created."};
        // Only the servers have logins with different rights, so there are no such rows for
        // SQLite. The message quotes the statement that failed, and says whose task it is.
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b) + ", the clerk's login"))
                << b << "clerk"
                << QStringList{"create table zentor_journal_entry (", "the database's owner",
                               b == Backend::PostgreSQL ? "permission denied" : "command denied",
                               "Nothing was left created."};
    }

    void journalSetupRefused()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, fault);
        QFETCH(QStringList, errorTexts);
        fillCatalogue(backend);
        // The profile holds the owner's login except in the row about the clerk, so that in the
        // other rows the rights can't be the reason for the refusal.
        if (fault == QLatin1String("clerk"))
            setProfile(backend);
        else
            setProfile(backend, TestDb::ownerUser(backend), TestDb::ownerPassword(backend));
        QStringList args{"journal", "setup"};
        if (fault == QLatin1String("entry table there")) {
            // A table of the right name but another shape, with the value 5 in it. That value is
            // looked for at the end, to show that the table was neither dropped nor made anew.
            TestDb::exec(backend, {QStringLiteral("create table zentor_journal_entry (id integer)"),
                                   QStringLiteral("insert into zentor_journal_entry values (5)")});
        } else if (fault == QLatin1String("other engine")) {
            args << "--engine"
                 << "sqlserver";
        } else if (fault == QLatin1String("index name taken")) {
            // SQLite and PostgreSQL allow an index name only once among the tables of a database
            // or schema. The script's own index of that name therefore fails after its tables were
            // created, and they have to be removed again.
            TestDb::exec(backend,
                         QStringLiteral("create index ix_zentor_journal_row_barcode on lib_tiaoma (tm_barcode)"));
        }
        // Either empty or just the entry table made above; the run must not add to it or take from
        // it.
        const QStringList tablesBefore = journalTables(backend);
        const Result r = run(args);
        QCOMPARE(r.exitCode, 1);
        for (const QString &t : errorTexts)
            QVERIFY2(r.err.contains(t), qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(t, r.err)));
        // Only standard output is searched, where a success would be reported. Some of the
        // refusals contain the word themselves, on standard error.
        QVERIFY(!r.out.contains(QLatin1String("created")));
        QCOMPARE(journalTables(backend), tablesBefore);
        if (fault == QLatin1String("entry table there"))
            QCOMPARE(TestDb::rows(backend, QStringLiteral("select id from zentor_journal_entry")), QStringList{"5"});
        // The catalogue shares the database with the journal, so its two copies are counted as
        // well.
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select count(*) from lib_tiaoma")), QStringList{"2"});
    }

    // On the servers, the program's login may read the journal's tables and
    // nothing more: it adds entries and records outcomes only through the
    // journal's routines. The server refuses it any INSERT, UPDATE and
    // DELETE of the tables, and the journal stays as it was.
    void journalRights_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("refusal");   // empty: allowed; "right": the server's refusal of a right
        QTest::addColumn<QStringList>("after"); // the journal afterwards; empty: as before
        // A complete entry with only the uid left open, so that the refusal can't be due to a
        // missing or wrong value.
        const QString insertEntry = QStringLiteral(
            "insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, "
            "barcode, title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, "
            "catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, copy_rows) values ('%1', "
            "'2026-12-16T11:00:00+08:00', 'desk-2', 'librarian', 'Lib', '8', 'A00000002', '第二本书', 0, "
            "'2030-07-15', 0, 1, 1, 0, 0, 1, null, null, 1)");
        for (Backend b : TestDb::serverBackends()) {
            const QString n = TestDb::name(b) + ", ";
            QTest::newRow(qPrintable(n + "insert an entry"))
                << b << QStringList{insertEntry.arg(QStringLiteral("e-2"))} << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "insert a row"))
                << b
                << QStringList{QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, init_before, "
                                              "log_before, init_written, log_written, fate) values (1, 2, "
                                              "'A00000002', '0000-00-00', null, '2030-07-15', null, 0)")}
                << "right" << QStringList{};
            // The one row that is allowed. It shows that the login does work, and that the
            // refusals of the other rows are about writing.
            QTest::newRow(qPrintable(n + "read the journal"))
                << b
                << QStringList{QStringLiteral("select e.title, r.log_before from zentor_journal_entry e join "
                                              "zentor_journal_row r on r.entry_id=e.id")}
                << QString() << QStringList{};
            // This row and the next are about columns that the clerk could update in version 1 of
            // the journal; now they are written only through the routines.
            QTest::newRow(qPrintable(n + "record a step and its message"))
                << b
                << QStringList{QStringLiteral(
                       "update zentor_journal_entry set catalogue_step=2, message='中途失败' where id=1")}
                << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "record a row's fate"))
                << b << QStringList{QStringLiteral("update zentor_journal_row set fate=1 where entry_id=1 and seq=1")}
                << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "delete an entry"))
                << b << QStringList{QStringLiteral("delete from zentor_journal_entry where id=1")} << "right"
                << QStringList{};
            QTest::newRow(qPrintable(n + "delete a row"))
                << b << QStringList{QStringLiteral("delete from zentor_journal_row where entry_id=1")} << "right"
                << QStringList{};
            // From here on the rows are about the dates themselves. An undo writes the replaced
            // dates back and uses the written ones to see what it may touch, so the clerk must not
            // be able to change them.
            QTest::newRow(qPrintable(n + "rewrite a replaced copy date"))
                << b
                << QStringList{QStringLiteral("update zentor_journal_row set log_before='2000-01-01' where entry_id=1")}
                << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "rewrite a written copy date"))
                << b << QStringList{QStringLiteral("update zentor_journal_row set init_written=null where entry_id=1")}
                << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "rewrite the replaced cataloguing date"))
                << b
                << QStringList{QStringLiteral(
                       "update zentor_journal_entry set old_catalogue_date='2000-01-01 00:00:00' where id=1")}
                << "right" << QStringList{};
            QTest::newRow(qPrintable(n + "rewrite the written cataloguing date"))
                << b
                << QStringList{QStringLiteral("update zentor_journal_entry set new_catalogue_date=null where id=1")}
                << "right" << QStringList{};
        }
    }

    void journalRights()
    {
        // Rights are a server's: without one there is no row to run.
        if (TestDb::serverBackends().isEmpty())
            QSKIP("needs PostgreSQL or MariaDB");
        QFETCH(Backend, backend);
        QFETCH(QStringList, statements);
        QFETCH(QString, refusal);
        QFETCH(QStringList, after);
        TestDb::createCatalogue(backend);
        TestDb::setUpSharedJournal(backend);
        // The entry and its row are put in by statements that bypass the routines, so that each
        // row of the test starts from the same values. The time with microseconds shows whether a
        // stored value keeps its exact form.
        TestDb::exec(backend,
                     {QStringLiteral("insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, "
                                     "data_source, book_code, barcode, title, kind, new_date, catalogue_date, "
                                     "initial_registration_date, shelving_date, all_copies, catalogue_step, copy_step, "
                                     "old_catalogue_date, new_catalogue_date, copy_rows) values ('e-1', "
                                     "'2026-12-16T11:00:00+08:00', 'desk-1', 'librarian', 'Lib', '7', 'A00000001', "
                                     "'中文题名', 0, '2030-07-15', 1, 1, 1, 0, 1, 1, '2020-01-02 00:00:00', "
                                     "'2030-07-15 00:00:00', 1)"),
                      QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, "
                                     "init_written, log_written, fate) values (1, 1, 'A00000001', '2021-05-06', "
                                     "'2021-03-04 10:11:12.123456', '2030-07-15', '2030-07-15 00:00:00', 0)")});
        // Covers the columns that the row's statements try to change. The left join keeps the
        // entry in the result even if its row were deleted.
        const QString state = QStringLiteral(
            "select e.entry_uid, e.catalogue_step, e.copy_step, e.old_catalogue_date, e.new_catalogue_date, "
            "e.message, r.seq, r.init_before, r.log_before, r.init_written, r.fate from zentor_journal_entry e "
            "left join zentor_journal_row r on r.entry_id=e.id order by e.id, r.seq");
        const QStringList before = TestDb::rows(backend, state);

        // Gives the server's message, or an empty text when the statements went through.
        const QString failure = TestDb::runAsClerk(backend, statements);
        if (refusal.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } else {
            // "right" stands for each server's own wording of a missing right, so the rows needn't
            // differ between the two.
            const QString expected = refusal != QLatin1String("right") ? refusal
                                     : backend == Backend::PostgreSQL  ? QStringLiteral("permission denied")
                                                                       : QStringLiteral("command denied");
            QVERIFY2(failure.contains(expected), qPrintable(failure));
        }
        // A row with an empty "after" expects the journal unchanged, whether its statements were
        // refused or only read.
        QCOMPARE(TestDb::rows(backend, state), after.isEmpty() ? before : after);
    }

    void cleanupTestCase()
    {
        // Leaves no tables behind on servers that outlive this program, so a later run starts from
        // the same state.
        for (Backend b : TestDb::backends())
            TestDb::dropTables(b);
    }
};

// The test needs no window, so it runs with a QCoreApplication and without a display. The class is
// declared in this source file, so the code that moc makes for it has to be included below.
QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
