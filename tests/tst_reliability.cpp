// Reliability of the parts that read and write outside data:
//  - the stored-login digit form gives back every byte string and every text;
//  - a save of the connection profile killed at any point leaves a hive that
//    parses and holds the old profile or the new one, never a mix, every other
//    byte of the file untouched, and nothing that gets in a later save's way;
//  - hostile profiles (every value type, huge values, junk, damaged files,
//    folders and links where the file should be, odd line ends and bytes) lead
//    start-up to a defined window, quickly, without changing the file.
//
// The long runs (libFuzzer, sanitizers, valgrind) are scripts/fuzz.sh,
// scripts/sanitize.sh and scripts/valgrind.sh.

#include "app/Zentor.h"
#include "app/dmLibData.h"
#include "support/guifixture.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/frmDbPara.h"
#include "platform/connectionprofile.h"
#include "platform/hivefile.h"
#include "platform/registry.h"
#include "support/files.h"
#include "support/hivetext.h"
#include "support/testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <optional>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

using TestDb::Backend;

namespace {

const QString HiveName = QStringLiteral("registry.reg");

using TestFiles::entriesOf;
using TestFiles::readFile;
using TestFiles::writeFile;
using TestHive::hexList;
using TestHive::loginDigits;
using TestHive::profileHive;
using TestHive::ProfileKey;
using TestHive::ProfileSection;
using TestHive::utf16Hex;
using TestHive::VendorKey;

// The three profile values as the dialog takes them from its boxes.
struct Login {
    QString odbc, user, pass;
    bool operator==(const Login &o) const { return odbc == o.odbc && user == o.user && pass == o.pass; }
};

// The connection dialog's save.
void dialogSave(const Login &login)
{
    if (ConnectionProfile{login.odbc, login.user, login.pass}.save() != ConnectionProfile::SaveResult::Saved)
        throw ZentorError(QStringLiteral("profile refused"));
}

// The profile as start-up reads it; none when the key is absent.
std::optional<Login> readLogin()
{
    ConnectionProfile p;
    if (!ConnectionProfile::load(p))
        return std::nullopt;
    return Login{p.dataSource, p.userName, p.password};
}

QString describe(const std::optional<Login> &l)
{
    return l ? QStringLiteral("(%1, %2, %3)").arg(l->odbc, l->user, l->pass) : QStringLiteral("(no profile)");
}

// Runs `work` in a child process stopped at its `killAt`-th system call and
// killed there, before the call runs (0: never killed). Returns the number of
// system calls the child entered and, when it was not killed, its exit code.
constexpr int TracingRefused = 86; // this system lets no process trace its child

struct TracedRun {
    int calls = 0;
    bool killed = false;
    int exitCode = -1;
};

TracedRun runTraced(const std::function<void()> &work, int killAt)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(TracingRefused);
        ::raise(SIGSTOP);
        int code = 0;
        try {
            work();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    TracedRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        run.exitCode = TracingRefused;
        return run;
    }
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL))
        != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.exitCode = TracingRefused;
        return run;
    }
    bool entering = true; // syscall stops alternate: entry, exit
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(intptr_t(signal)));
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid)
            break;
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status))
            break;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            if (entering && ++run.calls == killAt) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.killed = true;
                break;
            }
            entering = !entering;
        } else {
            signal = WSTOPSIG(status); // the child's own signal, passed on
        }
    }
    return run;
}

// A profile that names the data source "LibRel" with the login "sa" / "".
const QByteArray RelLogin = "\"USERNAME\"=\"" + loginDigits(QStringLiteral("sa")) + "\"\n\"PASSWORD\"=\"\"\n";

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginDigitFormRoundTrip();
    void interruptedSave_data();
    void interruptedSave();
    void saveKilledAtRandomMoments();
    void saveAfterDanglingContinuation_data();
    void saveAfterDanglingContinuation();
    void hostileProfile_data();
    void hostileProfile();
    void oversizedProfileIsUnreadable();

private:
    void resetHive(const std::optional<QByteArray> &bytes);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_hive;
};

void TestReliability::initTestCase()
{
    TestDb::setUp();
    // The fallback source and the one the readable profiles name both reach the
    // SQLite fixture, so that the window shows which of the two was used.
    TestDb::addDataSource(QStringLiteral("LibODBC"), Backend::SQLite);
    TestDb::addDataSource(QStringLiteral("LibRel"), Backend::SQLite);
    TestDb::createCatalogue(Backend::SQLite);
}

void TestReliability::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_hive = m_dir->filePath(HiveName);
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));
    StatusText.clear();
}

void TestReliability::cleanup()
{
    m_dir.reset();
    qunsetenv("ZENTOR_REGISTRY_FILE");
}

// Puts back the hive (none: no file) and nothing else beside it.
void TestReliability::resetHive(const std::optional<QByteArray> &bytes)
{
    for (const QString &name : entriesOf(m_dir->path()))
        QVERIFY(QFile::remove(m_dir->filePath(name)));
    if (bytes)
        QVERIFY(writeFile(m_hive, *bytes));
}

void TestReliability::loginDigitFormRoundTrip()
{
    // Seeded: a failure names its seed and iteration and comes back the same.
    constexpr quint32 Seed = 0x5eed2024;
    QRandomGenerator rng(Seed);
    const QByteArray alphabet(LoginDigitAlphabet);
    for (int i = 0; i < 20000; ++i) {
        // Mostly short texts, as typed; now and then a long one.
        const int length = i % 100 == 0 ? rng.bounded(4096) : rng.bounded(40);
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        const QByteArray digits = EncodeLoginBytes(bytes);
        const QByteArray where = "seed " + QByteArray::number(Seed) + ", iteration " + QByteArray::number(i);
        QVERIFY2(digits.size() == 4 * bytes.size(), where);
        for (char d : digits)
            QVERIFY2(alphabet.contains(d), where);
        QVERIFY2(DecodeLoginBytes(digits) == bytes, where);

        // Texts of any characters code page 936 holds (the dialog refuses the
        // others before saving): Chinese, its single high bytes, and whatever
        // else of the basic plane it has.
        QString text;
        for (int n = rng.bounded(12); n > 0; --n) {
            const uint pick = rng.bounded(4);
            QString c;
            if (pick == 0)
                c = QChar(char16_t(rng.bounded(0x20, 0x7f)));
            else if (pick == 1)
                c = QChar(char16_t(rng.bounded(0x4e00, 0x9fa6)));
            else if (pick == 2)
                c = rng.bounded(2) ? QStringLiteral("€") : QStringLiteral("\uF8F5");
            else
                do
                    c = QChar(char16_t(rng.bounded(0x80, 0xd800)));
                while (FirstOutsideCodePage(c) >= 0);
            text.append(c);
        }
        QVERIFY2(DecodeLoginText(EncodeLoginText(text)) == text, where + ": " + text.toUtf8());
    }
}

void TestReliability::interruptedSave_data()
{
    QTest::addColumn<QByteArray>("beforeBytes"); // null: no hive file yet
    QTest::addColumn<bool>("hadProfile");

    // Other keys, comments, a value continued over lines, another root, a
    // byte-order mark and CRLF: all of it must come through byte for byte.
    QByteArray shared = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                        "; machine settings, kept by hand\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\App]\n"
                        "\"Path\"=hex(2):25,00,41,00,50,00,50,00,25,00,\\\n  00,00\n"
                        "\"Count\"=dword:0000002a\n\n"
                        "[HKEY_CURRENT_USER\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                        "\"ODBCNAME\"=\"user's own\"\n";
    shared.replace('\n', "\r\n");
    QByteArray withProfile = shared + "\r\n" + ProfileSection
                             + "\r\n\"ODBCNAME\"=\"OldDsn\"\r\n\"EXTRA\"=\"保留\"\r\n"
                               "\"USERNAME\"=hex(1):"
                             + utf16Hex(EncodeLoginText(QStringLiteral("old")))
                             + ",00,00\r\n"
                               "\"PASSWORD\"=\""
                             + loginDigits(QStringLiteral("老密码")) + "\"\r\n";

    QTest::newRow("profile replaced in a shared hive") << withProfile << true;
    QTest::newRow("first profile in a shared hive") << shared << false;
    QTest::newRow("first profile, no hive yet") << QByteArray() << false;
}

// Kills the dialog's save before each of its system calls in turn. Every
// outcome must be a whole file that one of the save's commits would leave;
// a save that had a profile to replace leaves the old one or the new one.
void TestReliability::interruptedSave()
{
    QFETCH(QByteArray, beforeBytes);
    QFETCH(bool, hadProfile);
    const std::optional<QByteArray> before =
        beforeBytes.isNull() ? std::nullopt : std::optional<QByteArray>(beforeBytes);
    const Login fresh{QStringLiteral("新库;{PG}"), QStringLiteral("管理员"), QStringLiteral("p;}=\"密 码")};
    const Login later{QStringLiteral("LaterDsn"), QStringLiteral("later"), QStringLiteral("后来")};

    // The states an uninterrupted save passes through, commit by commit, and
    // the file a later save makes of the original one.
    resetHive(before);
    const std::optional<Login> old = readLogin();
    QCOMPARE(old.has_value(), hadProfile);
    QList<std::optional<QByteArray>> states{before};
    {
        Registry reg(Registry::Access::AllAccess);
        if (!reg.keyExists(VendorKey)) {
            reg.createKey(VendorKey);
            states << readFile(m_hive);
        }
        if (!reg.keyExists(ProfileKey)) {
            reg.createKey(ProfileKey);
            states << readFile(m_hive);
        }
    }
    resetHive(before);
    dialogSave(fresh);
    const QByteArray saved = readFile(m_hive);
    states << saved;
    QCOMPARE(readLogin(),
             std::optional<Login>(Login{TrimText(fresh.odbc), TrimText(fresh.user), TrimText(fresh.pass)}));
    resetHive(before);
    dialogSave(later);
    const QByteArray laterSaved = readFile(m_hive);

    resetHive(before);
    const TracedRun whole = runTraced([&] { dialogSave(fresh); }, 0);
    if (whole.exitCode == TracingRefused)
        QSKIP("this system does not let the test trace its child (ptrace)");
    QCOMPARE(whole.exitCode, 0);
    QCOMPARE(readFile(m_hive), saved);
    QVERIFY2(whole.calls > 10, "the traced save made almost no system calls");

    int leftTemporary = 0;
    QSet<int> seen;
    // The number of calls varies a little from run to run (the allocator), so
    // the kills go on until a save runs to its end before its kill point.
    int killPoints = 0;
    for (bool finished = false; !finished; ++killPoints) {
        QVERIFY2(killPoints < 4 * whole.calls, "the save never ran to its end");
        resetHive(before);
        const TracedRun run = runTraced([&] { dialogSave(fresh); }, killPoints + 1);
        const QByteArray where = "killed before system call " + QByteArray::number(killPoints + 1);
        QVERIFY2(run.killed || run.exitCode == 0, where);
        finished = !run.killed;

        const bool exists = QFileInfo::exists(m_hive);
        const std::optional<QByteArray> now = exists ? std::optional<QByteArray>(readFile(m_hive)) : std::nullopt;
        const int state = int(states.indexOf(now));
        QVERIFY2(state >= 0, where + ": the hive is none of the save's states:\n" + now.value_or("(no file)"));
        seen.insert(state);

        // Read back: the old profile or the new one; a first save may also
        // stop after creating the keys, with no value written yet.
        const std::optional<Login> got = readLogin();
        const bool oldOrNew =
            got == old
            || got == std::optional<Login>(Login{TrimText(fresh.odbc), TrimText(fresh.user), TrimText(fresh.pass)});
        const bool bareKey = !hadProfile && got == std::optional<Login>(Login{});
        QVERIFY2(oldOrNew || bareKey, where + ": " + describe(got).toUtf8());

        const QStringList beside = entriesOf(m_dir->path());
        leftTemporary += beside.size() > (exists ? 1 : 0);

        // Whatever was left, the next save goes through and leaves nothing else.
        dialogSave(later);
        QVERIFY2(readFile(m_hive) == laterSaved, where + ": a later save made another file");
        QVERIFY2(entriesOf(m_dir->path()) == QStringList{HiveName},
                 where + ": left beside the hive after a later save: " + entriesOf(m_dir->path()).join(' ').toUtf8());
    }
    // Every state was reached by some kill: the kills covered the whole save.
    QCOMPARE(seen.size(), states.size());
    qInfo("%d kill points, %d of them left a temporary file behind", killPoints - 1, leftTemporary);
}

// Kills a child that saves two profiles in turn, over and over, at random
// moments; the file always holds one of them whole.
void TestReliability::saveKilledAtRandomMoments()
{
    const Login first{QStringLiteral("FirstDsn"), QStringLiteral("甲"), QStringLiteral("one")};
    const Login second{QStringLiteral("第二"), QStringLiteral("second user"), QStringLiteral("two;}")};
    const QByteArray other = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Keep\"=\"me\"\n";
    resetHive(other);
    dialogSave(first);
    const QByteArray firstBytes = readFile(m_hive);
    dialogSave(second);
    const QByteArray secondBytes = readFile(m_hive);

    // How long one save takes here decides the spread of the kill moments.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i)
        dialogSave(i % 2 ? first : second);
    const qint64 saveMicros = qMax<qint64>(clock.nsecsElapsed() / 10000, 50);

    QRandomGenerator rng(0xdead5a7e);
    int kills = 0;
    for (int i = 0; i < 200; ++i) {
        resetHive(firstBytes);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) {
                try {
                    dialogSave(second);
                    dialogSave(first);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        QVERIFY(pid > 0);
        ::usleep(useconds_t(rng.bounded(quint64(6 * saveMicros))));
        ::kill(pid, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY2(WIFSIGNALED(status), "the saving child stopped on its own");
        ++kills;

        const QByteArray now = readFile(m_hive);
        QVERIFY2(now == firstBytes || now == secondBytes, "iteration " + QByteArray::number(i) + ":\n" + now);
        dialogSave(first);
        QCOMPARE(entriesOf(m_dir->path()), QStringList{HiveName});
    }
    qInfo("%d kills, one save takes about %lld us", kills, saveMicros);
}

void TestReliability::saveAfterDanglingContinuation_data()
{
    QTest::addColumn<QByteArray>("before");

    // The profile key's last value is continued on a line that never comes:
    // what a hive cut short (or edited by hand) can look like.
    const QByteArray head = "REGEDIT4\n\n" + ProfileSection + "\n\"EXTRA\"=\"keep\"\n\"Blob\"=hex:01,02,\\";
    QTest::newRow("line break after the backslash") << head + "\n";
    QTest::newRow("no final line break") << head;
    QTest::newRow("CRLF, continued twice") << QByteArray(head + "\n  03,\\\n").replace("\n", "\r\n");
}

// A save appends the missing values after the key's last one; they must not
// become that value's continuation.
void TestReliability::saveAfterDanglingContinuation()
{
    QFETCH(QByteArray, before);
    resetHive(before);
    const QStringList key = {QStringLiteral("SOFTWARE"), QStringLiteral("QuorvanSoft"), QStringLiteral("Lib")};
    const HiveFile original(before);
    const HiveFile::Value *blob = original.value(key, QStringLiteral("Blob"));
    QVERIFY(blob);
    const QByteArray blobData = blob->data;

    const Login login{QStringLiteral("LibRel"), QStringLiteral("sa"), QStringLiteral("pw")};
    dialogSave(login);

    QCOMPARE(readLogin(), std::optional<Login>(login));
    const QByteArray after = readFile(m_hive);
    QVERIFY2(after.startsWith(before), after);
    const HiveFile hive(after);
    QVERIFY(hive.value(key, QStringLiteral("Blob")));
    QCOMPARE(hive.value(key, QStringLiteral("Blob"))->data, blobData);
    QCOMPARE(hive.readString(key, QStringLiteral("EXTRA")).text, QStringLiteral("keep"));
}

void TestReliability::hostileProfile_data()
{
    QTest::addColumn<QString>("kind");     // file, none, folder, dangling link, link
    QTest::addColumn<QByteArray>("bytes"); // the file's contents
    QTest::addColumn<QString>("source");   // the source connected to; empty: the dialog
    QTest::addColumn<QString>("status");   // StatusText after start()
    QTest::addColumn<QString>("report");   // the dialog's error report; empty: none

    const QString rel = QStringLiteral("LibRel");
    const QString fallback = QStringLiteral("LibODBC");
    const QString ok = StatusOk;
    const QString connecting = ConnectingMessage;
    const QByteArray relOdbc = "\"ODBCNAME\"=\"LibRel\"\n";
    const QByteArray readable = profileHive(relOdbc + RelLogin);
    auto typeRow = [&](const char *name, const QByteArray &user) {
        QTest::newRow(name) << "file" << profileHive(relOdbc + "\"USERNAME\"=" + user + "\n") << QString() << QString()
                            << "Invalid data type for 'USERNAME'";
    };

    // Value types.
    QTest::newRow("string, CRLF") << "file" << readable << rel << ok << "";
    QTest::newRow("string in hex(1) form, 5.00")
        << "file" << profileHive("\"ODBCNAME\"=hex(1):" + utf16Hex(rel) + ",00,00\n" + RelLogin, TestHive::Version5)
        << rel << ok << "";
    QTest::newRow("expandable string, REGEDIT4")
        << "file" << profileHive("\"ODBCNAME\"=hex(2):" + hexList("LibRel" + QByteArray(1, '\0')) + "\n" + RelLogin)
        << rel << ok << "";
    QTest::newRow("binary type, no data: empty text")
        << "file" << profileHive(relOdbc + "\"USERNAME\"=hex:\n\"PASSWORD\"=hex(7):\n") << rel << ok << "";
    typeRow("dword", "dword:00000001");
    typeRow("binary", "hex:37,39");
    typeRow("none type with data", "hex(0):37,39");
    typeRow("multi-string", "hex(7):37,00,00,00,00,00");
    typeRow("qword", "hex(b):01,00,00,00,00,00,00,00");
    typeRow("type number beyond the known ones", "hex(ffff):33,37");

    // Huge values.
    const QByteArray mega(1 << 20, 'L');
    QTest::newRow("1 MB data-source name")
        << "file" << profileHive("\"ODBCNAME\"=\"" + mega + "\"\n" + RelLogin) << QString() << connecting << "";
    QByteArray megaDigits(1 << 20, LoginDigitAlphabet[1]);
    QTest::newRow("1 MB digit form") << "file" << profileHive(relOdbc + "\"USERNAME\"=\"" + megaDigits + "\"\n") << rel
                                     << ok << "";
    megaDigits[megaDigits.size() - 2] = 'x';
    QTest::newRow("1 MB digit form, a letter near its end")
        << "file" << profileHive(relOdbc + "\"USERNAME\"=\"" + megaDigits + "\"\n") << QString() << QString()
        << "'x' is not a valid integer value";

    // Damaged and odd files.
    QByteArray junk(8192, Qt::Uninitialized);
    QRandomGenerator junkRng(7);
    for (char &c : junk)
        c = char(junkRng.bounded(256));
    QTest::newRow("binary junk") << "file" << junk << fallback << ok << "";
    QTest::newRow("junk after a valid header") << "file"
                                               << "REGEDIT4\r\n" + junk << fallback << ok << "";
    QTest::newRow("truncated inside a value")
        << "file" << readable.left(readable.indexOf("USERNAME") + 14) << rel << ok << "";
    QTest::newRow("truncated inside the key's name")
        << "file" << readable.left(readable.indexOf("QuorvanSoft") + 5) << fallback << ok << "";
    QTest::newRow("empty file") << "file" << QByteArray() << fallback << ok << "";
    QTest::newRow("blanks and line breaks only") << "file" << QByteArray(" \r\n\t\n\n") << fallback << ok << "";
    QTest::newRow("UTF-8 byte-order mark") << "file"
                                           << "\xEF\xBB\xBF" + readable << rel << ok << "";
    const QString utf8Export = QString::fromUtf8(profileHive(relOdbc + RelLogin, TestHive::Version5));
    QTest::newRow("UTF-16 export, as Windows writes it")
        << "file"
        << "\xFF\xFE" + QByteArray(reinterpret_cast<const char *>(utf8Export.utf16()), 2 * utf8Export.size()) << rel
        << ok << "";
    QTest::newRow("UTF-16 export cut in the middle of a character")
        << "file"
        << ("\xFF\xFE" + QByteArray(reinterpret_cast<const char *>(utf8Export.utf16()), 2 * utf8Export.size()))
               .chopped(1)
        << rel << ok << "";
    QTest::newRow("LF line ends") << "file" << QByteArray(readable).replace("\r\n", "\n") << rel << ok << "";
    QTest::newRow("lone CR line ends: not an export")
        << "file" << QByteArray(readable).replace("\r\n", "\r") << fallback << ok << "";
    QTest::newRow("invalid UTF-8 in the data-source name")
        << "file" << profileHive("\"ODBCNAME\"=\"Lib\xC3\x28Rel\xFF\"\n" + RelLogin) << QString() << connecting << "";
    QTest::newRow("invalid UTF-8 around the profile")
        << "file"
        << "REGEDIT4\r\n; "
           "\xFE\xFF\xC0\xAF\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xE9\x80]\r\n\"\xF8\x88\"=\"\xED\xA0\x80\"\r\n"
               + readable.mid(10)
        << rel << ok << "";
    QTest::newRow("NUL bytes in a value")
        << "file" << profileHive("\"ODBCNAME\"=\"LibRel" + QByteArray(1, '\0') + "junk\"\n" + RelLogin) << rel << ok
        << "";

    // Something else where the file should be.
    QTest::newRow("no file") << "none" << QByteArray() << fallback << ok << "";
    QTest::newRow("a folder") << "folder" << QByteArray() << fallback << ok << "";
    QTest::newRow("dangling link") << "dangling link" << QByteArray() << fallback << ok << "";
    QTest::newRow("link to a readable profile") << "link" << readable << rel << ok << "";
}

void TestReliability::hostileProfile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, source);
    QFETCH(QString, status);
    QFETCH(QString, report);

    const QString target = m_dir->filePath(QStringLiteral("elsewhere.reg"));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(m_hive, bytes));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(m_hive));
    else if (kind == QLatin1String("dangling link"))
        QVERIFY(QFile::link(target, m_hive));
    else if (kind == QLatin1String("link"))
        QVERIFY(writeFile(target, bytes) && QFile::link(target, m_hive));
    const QStringList entriesBefore = entriesOf(m_dir->path());

    QElapsedTimer clock;
    clock.start();
    GuiTest::BoxAnswerer boxes;
    {
        Zentor program;
        program.start();
        QCOMPARE(StatusText, status);
        if (!source.isEmpty()) {
            QVERIFY(program.ZentorMain);
            QVERIFY(program.LibDM && program.LibDM->LibDB.isConnected());
            QCOMPARE(program.LibDM->LibDB.aliasName(), source);
        } else {
            QVERIFY(!program.ZentorMain && !program.LibDM);
            QVERIFY(program.DbPara);
            // The dialog shows what it could read, never more than a box holds.
            auto *odbc = program.DbPara->findChild<QLineEdit *>(QStringLiteral("edOdbc"));
            QVERIFY(odbc && odbc->text().size() <= odbc->maxLength());
        }
        program.finish();
    }
    QCOMPARE(boxes.texts(), report.isEmpty() ? QStringList() : QStringList{ErrorReportText(report)});
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QStringLiteral("start-up took %1 ms").arg(clock.elapsed())));

    // Reading changed nothing.
    QCOMPARE(entriesOf(m_dir->path()), entriesBefore);
    if (kind == QLatin1String("file"))
        QCOMPARE(readFile(m_hive), bytes);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(m_hive).isDir() && entriesOf(m_hive).isEmpty());
    else if (kind == QLatin1String("dangling link") || kind == QLatin1String("link"))
        QCOMPARE(QFileInfo(m_hive).symLinkTarget(), target);
    if (kind == QLatin1String("link"))
        QCOMPARE(readFile(target), bytes);
}

// A profile file far beyond any profile's size (here 17 MB, a readable
// profile at its start) is taken for unreadable at once, as a folder is: the
// fallback source, a line on standard error naming it, nothing changed.
void TestReliability::oversizedProfileIsUnreadable()
{
    QByteArray bytes = profileHive("\"ODBCNAME\"=\"LibRel\"\n" + RelLogin);
    bytes.append("; padding\n");
    bytes.append(QByteArray(17 * 1024 * 1024, ' '));
    QVERIFY(writeFile(m_hive, bytes));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(m_hive)
                                                          + QStringLiteral(" is larger than 16777216 bytes")));

    GuiTest::BoxAnswerer boxes;
    {
        Zentor program;
        program.start();
        QCOMPARE(StatusText, StatusOk);
        QVERIFY(program.ZentorMain);
        QCOMPARE(program.LibDM->LibDB.aliasName(), QStringLiteral("LibODBC"));
        program.finish();
    }
    QVERIFY(boxes.texts().isEmpty());
    QCOMPARE(readFile(m_hive), bytes);
}

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestReliability>(argc, argv);
}
#include "tst_reliability.moc"
