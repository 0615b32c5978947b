// Registry layer on Linux: the hive file that stands for HKEY_LOCAL_MACHINE.

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/registry.h"
#include "support/files.h"
#include "support/hivetext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;
using TestHive::hexList;
using TestHive::profileHive;
using TestHive::ProfileKey;
using TestHive::ProfileSection;
using TestHive::utf16Hex;
using TestHive::VendorKey;
// Short names for the two header forms a hive can start with. They matter beyond the first line:
// under the 5.00 header the bytes of a hex string are UTF-16, under REGEDIT4 they are code page
// 936, so rows pair V5 with utf16Hex and R4 with gbHex.
const QByteArray &V5 = TestHive::Version5;
const QByteArray &R4 = TestHive::Regedit4;

// The caller adds the terminator: one ",00" here, because code page text ends in a single zero
// byte, against ",00,00" after utf16Hex.
QByteArray gbHex(const QString &text)
{
    return hexList(ToCodePage(text));
}

// Masks off the file type bits, so a regular file of mode 0640 gives 0640 and not 0100640. A path
// that cannot be examined gives -1, which no expected mode equals, so a missing file fails the
// comparison.
int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Turns the outcome of an action into text a test can compare: "ok", or the message of the
// ZentorError thrown. Other exception types pass through to the caller; within a script they end
// up in the catch blocks of runAsUser.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ZentorError &e) {
        // The prefix makes a right message under a wrong kind fail the comparison, so the kind is
        // checked along with each message.
        return e.kind() == ZentorError::Kind::Registry ? e.message() : QStringLiteral("wrong kind: ") + e.message();
    }
    return QStringLiteral("ok");
}

// The profile's three values written through the registry layer as they are
// stored (the login already in digit form), in the order the save takes.
void saveProfile(const QString &odbc, const QString &user, const QString &password)
{
    // keyExists also answers yes for a key found through its Wow6432Node twin. With only the twin
    // in the file neither createKey runs, and it is openKey with true that adds the key itself;
    // saveBesideWow64Twin relies on this path.
    Registry reg(Registry::Access::AllAccess);
    if (!reg.keyExists(VendorKey))
        reg.createKey(VendorKey);
    if (!reg.keyExists(ProfileKey))
        reg.createKey(ProfileKey);
    // QVERIFY returns from this helper only. The calling test carries on after a failure here,
    // though the failure is recorded.
    QVERIFY(reg.openKey(ProfileKey, true));
    reg.writeString(QStringLiteral("ODBCNAME"), odbc);
    reg.writeString(QStringLiteral("USERNAME"), user);
    reg.writeString(QStringLiteral("PASSWORD"), password);
    // Closed explicitly because a commit that fails is thrown from closeKey, whereas the
    // destructor stays silent about it. Callers that wrap this helper in errorOf need the throw.
    reg.closeKey();
}

// Uses a fresh Registry, so it sees what has reached the file and not the pending changes of
// another instance. The marker "<no key>" keeps a missing key apart from a missing value, which
// reads as an empty string.
QString readProfileValue(const QString &name)
{
    Registry reg;
    if (!reg.openKeyReadOnly(ProfileKey))
        return QStringLiteral("<no key>");
    return reg.readString(name);
}

// A text as regedit writes a 5.00 export: UTF-16LE after a byte-order mark.
QByteArray utf16File(const QString &text)
{
    QByteArray bytes("\xFF\xFE");
    // Goes by UTF-16 code units, low byte first: 图 is U+56FE and becomes FE 56. A character
    // outside the basic plane is two units and is written as both, so no special case is needed.
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// One of the exports in tests/data (see scripts/make-wine-exports.sh).
QByteArray exportFile(const char *name)
{
    // The source folder is joined to the path as adjacent string literals, so the build must
    // define the macro as a quoted string.
    return readFile(QStringLiteral(ZENTOR_SOURCE_DIR "/tests/data/") + QLatin1String(name));
}

// The inverse of utf16File. Input without the byte-order mark or with an odd number of bytes gives
// a marker text, which then fails the caller's comparison instead of being half decoded.
QString fromUtf16File(const QByteArray &bytes)
{
    if (!bytes.startsWith("\xFF\xFE") || bytes.size() % 2)
        return QStringLiteral("<not UTF-16>");
    QString text;
    // Starts at 2 to step over the byte-order mark. The uchar casts matter: where char is signed,
    // a low byte such as FE would extend to a negative number and overwrite the high half, so FE
    // 56 would no longer give U+56FE.
    for (qsizetype i = 2; i < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(uchar(bytes.at(i)) | (uchar(bytes.at(i + 1)) << 8))));
    return text;
}

// File modes mean nothing to root, so the cases about refused rights run in a
// child process as an ordinary user ("nobody" when the tests run as root).
struct Runner {
    // Stays false when the tests run as root and there is no user "nobody"; the tests about rights
    // then skip themselves.
    bool available = false;
    uid_t uid = 0;
    gid_t gid = 0;
    // The uid and gid above hold real values only when this is true. Otherwise they stay 0, which
    // is root, so they must not be used without testing this flag first.
    bool switchUser = false;
};

// Has three outcomes: an ordinary user runs the scripts as itself, root switches to "nobody", and
// root without such a user gets available == false.
Runner runner()
{
    Runner r;
    if (::geteuid() != 0) {
        r.available = true;
        return r;
    }
    // getpwnam returns a pointer to storage that a later call may overwrite, so the two ids are
    // copied out at once and the pointer is not kept.
    if (const passwd *pw = ::getpwnam("nobody")) {
        r.available = true;
        r.switchUser = true;
        r.uid = pw->pw_uid;
        r.gid = pw->pw_gid;
    }
    return r;
}

// Makes the path the runner's own, so that its mode alone decides.
void handOver(const QString &path)
{
    // Does nothing when the tests already run as an ordinary user, since the files they created
    // belong to that user anyway.
    const Runner r = runner();
    if (r.switchUser)
        QVERIFY(::chown(QFile::encodeName(path).constData(), r.uid, r.gid) == 0);
}

// Runs `script` as the runner and returns its report lines.
QStringList runAsUser(const std::function<QStringList()> &script)
{
    // Looked up before the fork, so the child only has to apply the ids.
    const Runner r = runner();
    int fds[2];
    if (::pipe(fds) != 0)
        return {QStringLiteral("<pipe failed>")};
    // The child works on a copy of the parent's memory. The script can read what it captured by
    // reference, but what it changes there is lost; its result comes back through the pipe alone,
    // while changes to files and modes remain.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray out;
        bool ok = true;
        // The order is required: after setuid the process is no longer root and could change
        // neither its groups nor its gid. Dropping the extra groups keeps root's group memberships
        // from granting access that the file modes deny.
        if (r.switchUser)
            ok = ::setgroups(0, nullptr) == 0 && ::setgid(r.gid) == 0 && ::setuid(r.uid) == 0;
        if (!ok) {
            out = "<could not switch user>";
        } else {
            // No exception may leave the child. It would unwind into the child's copy of the test
            // runner, which could then go on with the tests a second time. The texts in angle
            // brackets show up in the parent as a report mismatch.
            try {
                // Lines are joined with a newline and split on it again in the parent, so a report
                // line must not contain one itself.
                out = script().join(QLatin1Char('\n')).toUtf8();
            } catch (const std::exception &e) {
                out = QByteArray("<escaped: ") + e.what() + '>';
            } catch (...) {
                out = "<escaped>";
            }
        }
        // write may take only part of the data, so the loop continues from where it stopped. The
        // child then leaves through _exit, which runs no destructors or exit handlers; a normal
        // exit could let its copy of the QTemporaryDir delete the folder the parent still uses.
        const char *p = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, or read would never report the end of the data. It
    // drains the pipe before waiting, because a child blocked on a full pipe would not exit while
    // the parent sat in waitpid.
    QByteArray in;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        in.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True when a signal ended the child, for example a crash in the script. Whatever it had sent
    // by then is dropped in favour of one clear marker.
    if (!WIFEXITED(status))
        return {QStringLiteral("<child died>")};
    return QString::fromUtf8(in).split(QLatin1Char('\n'));
}

} // namespace

// Qt Test calls each private slot as a test and takes its rows from the slot of the same name
// ending in _data. init and cleanup run around every row, so a row starts with an empty folder and
// no hive. The tests put a file at m_hive, act through Registry, which finds the path in
// ZENTOR_REGISTRY_FILE, and then compare the bytes of the file or the values read back.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readString_data();
    void readString();
    void keyExists_data();
    void keyExists();
    void hiveWithoutKeys_data();
    void hiveWithoutKeys();
    void writeString_data();
    void writeString();
    void editKeepsEveryOtherByte_data();
    void editKeepsEveryOtherByte();
    void realExports_data();
    void realExports();
    void wow64Twin_data();
    void wow64Twin();
    void saveBesideWow64Twin();
    void codePageHoldsOnlyItsOwn();
    void codePageStaysCodePage();
    void newFile();
    void changesReachFileAtClose();
    void commitKeepsOtherWritersChanges();
    void refusedRights_data();
    void refusedRights();
    void rightsLostAfterOpen();

private:
    // Held by pointer so that init can make a new folder for each row and cleanup can delete it at
    // a set moment, after the modes are restored.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The path under test, which must agree with ZENTOR_REGISTRY_FILE. newFile moves both to
    // another place.
    QString m_hive;
};

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init makes Qt Test pass over the test function itself, so no test body
    // runs without its folder.
    QVERIFY(m_dir->isValid());
    // The unprivileged runner must reach the files.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    // Only the path is set; the file is not created. Tests about a missing hive depend on that,
    // and the others write the file themselves.
    m_hive = m_dir->filePath(QStringLiteral("registry.reg"));
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));
    // Ends the row here if the layer does not take its path from the variable. Otherwise the tests
    // would write to some other hive.
    QCOMPARE(Registry::hivePath(), m_hive);
}

void TestRegistry::cleanup()
{
    // Give back what a test took away, so that the folder can be removed.
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    // The folder gets its rights back first, since without them its entries could not be listed or
    // removed. QDir::System is needed to list a dangling link. Links are skipped because chmod
    // follows them and would act on the target.
    for (const QFileInfo &fi :
         QDir(m_dir->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (!fi.isSymLink())
            ::chmod(QFile::encodeName(fi.filePath()).constData(), fi.isDir() ? 0755 : 0644);
    m_dir.reset();
    qunsetenv("ZENTOR_REGISTRY_FILE");
}

// Each row is a complete hive file, the value name to ask for and the result. An expected text
// that starts with "Invalid data type" makes readString expect an exception instead of a value.
void TestRegistry::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // text, or the error message

    const QString odbc = QStringLiteral("ODBCNAME");
    const QString user = QStringLiteral("USERNAME");
    const QString typeError = QStringLiteral("Invalid data type for 'USERNAME'");

    QTest::newRow("string") << profileHive(R"("ODBCNAME"="LibODBC")", V5) << odbc << "LibODBC";
    QTest::newRow("escapes") << profileHive(R"("ODBCNAME"="C:\\dsn \"main\"")", V5) << odbc << R"(C:\dsn "main")";
    QTest::newRow("chinese") << profileHive("\"ODBCNAME\"=\"图书馆\"", V5) << odbc << "图书馆";
    QTest::newRow("value name case") << profileHive(R"("odbcName"="x")", V5) << odbc << "x";
    // The unnamed value, written as @ in the file, is addressed by an empty name.
    QTest::newRow("default value") << profileHive(R"(@="dflt")", V5) << QString() << "dflt";
    QTest::newRow("blanks around =") << profileHive(R"("ODBCNAME" = "x")", V5) << odbc << "x";
    // Type 2 is the expandable string. The percent signs come back as stored: reading expands
    // nothing.
    QTest::newRow("expandable, 5.00 bytes are UTF-16")
        << profileHive("\"ODBCNAME\"=hex(2):" + utf16Hex(QStringLiteral("%WINDIR%\\图书")) + ",00,00", V5) << odbc
        << "%WINDIR%\\图书";
    // Same type and text as the row before, but under REGEDIT4 图书 is the four bytes cd,bc,ca,e9
    // with a single zero after them. A reader that took them for UTF-16 would give other
    // characters.
    QTest::newRow("expandable, REGEDIT4 bytes are code page 936")
        << profileHive("\"ODBCNAME\"=hex(2):" + gbHex(QStringLiteral("%WINDIR%\\图书")) + ",00", R4) << odbc
        << "%WINDIR%\\图书";
    QTest::newRow("string in binary form")
        << profileHive("\"ODBCNAME\"=hex(1):" + utf16Hex(QStringLiteral("LibODBC")) + ",00,00", V5) << odbc
        << "LibODBC";
    // The bytes are 61,00,62,00, then 00,00, then "cd" and another terminator. Reading stops at
    // the first zero unit, so what follows it is not part of the text.
    QTest::newRow("text ends at NUL, UTF-16") << profileHive(
        "\"ODBCNAME\"=hex(1):" + utf16Hex(QStringLiteral("ab")) + ",00,00," + utf16Hex(QStringLiteral("cd")) + ",00,00",
        V5) << odbc << "ab";
    // The same rule counted in single bytes: cd,bc,00 ends the text after 图, and the bytes of 书
    // behind it are ignored.
    QTest::newRow("text ends at NUL, code page 936") << profileHive(
        "\"ODBCNAME\"=hex(2):" + gbHex(QStringLiteral("图")) + ",00," + gbHex(QStringLiteral("书")) + ",00", R4)
                                                     << odbc << "图";
    // A backslash at the end of a line continues the list and the indent of the next line is
    // skipped. Joined, the bytes are 4c,00 69,00 62,00 4f,00 44,00 00,00, which is "LibOD" and its
    // terminator.
    QTest::newRow("continued hex lines") << profileHive(
        "\"ODBCNAME\"=hex(2):4c,00,69,00,\\\n  62,00,4f,00,\\\n  44,00,00,00", V5)
                                         << odbc << "LibOD";
    QTest::newRow("no data") << profileHive(R"("ODBCNAME"=hex(1):)", V5) << odbc << "";
    // With no data a binary value reads as an empty string, while the row "binary" below has data
    // and is refused. The type matters only once there are bytes.
    QTest::newRow("no data, other type") << profileHive(R"("USERNAME"=hex:)", V5) << user << "";
    QTest::newRow("missing value") << profileHive(R"("OTHER"="x")", V5) << odbc << "";
    // A minus sign after the equals sign removes the value set by the earlier line, so the result
    // is the same as for a value that was never there.
    QTest::newRow("deleted value") << profileHive("\"ODBCNAME\"=\"x\"\n\"ODBCNAME\"=-", V5) << odbc << "";
    // Two sections of the same key are merged in file order, as an import would do it.
    QTest::newRow("later section wins") << profileHive(
        "\"ODBCNAME\"=\"a\"\n\n" + ProfileSection + "\n\"ODBCNAME\"=\"b\"", V5)
                                        << odbc << "b";
    QTest::newRow("other root ignored") << profileHive(
        "\"ODBCNAME\"=\"mine\"\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QuorvanSoft\\Lib]\n\"ODBCNAME\"=\"user\"", V5)
                                        << odbc << "mine";
    QTest::newRow("comment") << profileHive(";\"ODBCNAME\"=\"x\"", V5) << odbc << "";
    // The first line lacks its closing quote. It must be dropped on its own, without swallowing
    // the line after it, so USERNAME still reads as "y".
    QTest::newRow("unreadable line skipped") << profileHive("\"ODBCNAME\"=\"x\n\"USERNAME\"=\"y\"", V5) << user << "y";
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + profileHive(R"("ODBCNAME"="x")", V5) << odbc << "x";
    // profileHive builds its text with CRLF; replacing each pair covers files that were edited on
    // Linux.
    QTest::newRow("LF line ends") << profileHive(R"("ODBCNAME"="x")", V5).replace("\r\n", "\n") << odbc << "x";
    QTest::newRow("dword") << profileHive(R"("USERNAME"=dword:00000010)", V5) << user << typeError;
    // The bytes 33,37 would spell "37" as text, but plain hex: means binary, and the type decides,
    // not whether the data looks readable.
    QTest::newRow("binary") << profileHive(R"("USERNAME"=hex:33,37)", V5) << user << typeError;
    QTest::newRow("multi-string") << profileHive(R"("USERNAME"=hex(7):33,00,00,00,00,00)", V5) << user << typeError;
    QTest::newRow("qword") << profileHive(R"("USERNAME"=hex(b):01,00,00,00,00,00,00,00)", V5) << user << typeError;
}

void TestRegistry::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY(writeFile(m_hive, file));

    // Created after the file is written, so the instance cannot have met the folder without a
    // hive.
    Registry reg;
    QVERIFY(reg.openKeyReadOnly(ProfileKey));
    if (expected.startsWith(QLatin1String("Invalid data type")))
        QCOMPARE(errorOf([&] { reg.readString(name); }), expected);
    else
        QCOMPARE(reg.readString(name), expected);
}

void TestRegistry::keyExists_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("exists");

    QTest::newRow("profile") << ProfileKey << true;
    QTest::newRow("leading backslash") << "\\" + ProfileKey << true;
    QTest::newRow("other letter case") << "software\\quorvansoft\\LIB" << true;
    // The hive has no section for this key, only for Other\Deep\Key. A section implies all the
    // keys above it.
    QTest::newRow("key above a section") << "SOFTWARE\\Other" << true;
    // An empty path stands for the root itself, which exists whatever the file holds.
    QTest::newRow("root") << "" << true;
    QTest::newRow("missing") << "SOFTWARE\\Nothing" << false;
    // Names are compared as whole path parts, so "Li" does not match the existing "Lib".
    QTest::newRow("name prefix only") << "SOFTWARE\\QuorvanSoft\\Li" << false;
    QTest::newRow("below a section") << ProfileKey + "\\Sub" << false;
    QTest::newRow("deleted") << "SOFTWARE\\Gone" << false;
    // Deleting Gone takes its subkeys along, although Gone\Sub has a section of its own earlier in
    // the file.
    QTest::newRow("below a deleted key") << "SOFTWARE\\Gone\\Sub" << false;
    // Kept was only implied by the section Kept\Gone. Deleting that subkey does not delete the
    // parent it brought into being.
    QTest::newRow("kept above a deleted key") << "SOFTWARE\\Kept" << true;
    QTest::newRow("other root only") << "SOFTWARE\\UserOnly" << false;
    // A doubled backslash means a part with an empty name. It is not collapsed into one separator,
    // so the path matches nothing.
    QTest::newRow("empty key name") << "SOFTWARE\\\\QuorvanSoft" << false;
}

void TestRegistry::keyExists()
{
    QFETCH(QString, key);
    QFETCH(bool, exists);
    // The deleting lines stand after the sections they remove, because the file is applied from
    // top to bottom; placed before them they would remove nothing.
    QVERIFY(writeFile(m_hive, profileHive("\"ODBCNAME\"=\"x\"\n"
                                          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Deep\\Key]\n"
                                          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\Sub]\n"
                                          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept\\Gone]\n"
                                          "\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n"
                                          "\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept\\Gone]\n"
                                          "\n[HKEY_CURRENT_USER\\SOFTWARE\\UserOnly]",
                                          V5)));

    Registry reg;
    QVERIFY(reg.openKeyReadOnly(ProfileKey));
    QCOMPARE(reg.keyExists(key), exists);
    // Opening must agree with testing in each row, so a caller that skips keyExists gets the same
    // answer. A separate instance is used to leave the open key of reg alone.
    QCOMPARE(Registry().openKeyReadOnly(key), exists);
    // Testing a key leaves the current key alone.
    QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), QStringLiteral("x"));
}

void TestRegistry::hiveWithoutKeys_data()
{
    QTest::addColumn<QString>("kind");
    // Tells whether createKey may produce a hive here. A missing or empty file may be filled;
    // something that is not a registry file must be refused and not replaced.
    QTest::addColumn<bool>("canCreate");

    QTest::newRow("no file") << "none" << true;
    QTest::newRow("empty file") << "empty" << true;
    QTest::newRow("folder") << "folder" << false;
    // The link leads to a file that does not exist. Creating the key must neither create that
    // target nor put a new file in place of the link.
    QTest::newRow("dangling link") << "link" << false;
    QTest::newRow("not a registry export") << "text" << false;
}

void TestRegistry::hiveWithoutKeys()
{
    QFETCH(QString, kind);
    QFETCH(bool, canCreate);
    // Contains a valid section and value below a wrong first line. The keys are expected to be
    // absent all the same, so it is the header that decides whether the rest is read.
    const QByteArray text = "Not a registry export\n" + ProfileSection + "\n\"ODBCNAME\"=\"x\"\n";
    if (kind == QLatin1String("empty"))
        QVERIFY(writeFile(m_hive, QByteArray()));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(m_hive));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone.reg")), m_hive));
    else if (kind == QLatin1String("text"))
        QVERIFY(writeFile(m_hive, text));

    {
        // An inner scope, so that the instance is destroyed, with any last write it might do,
        // before the file is examined below.
        Registry reg(Registry::Access::AllAccess);
        QVERIFY(!reg.keyExists(ProfileKey));
        QVERIFY(!reg.openKeyReadOnly(ProfileKey));
        QVERIFY(!reg.openKey(ProfileKey, false));
        // Reading while no key is open gives an empty string and does not throw.
        QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), QString());
        QCOMPARE(errorOf([&] { reg.createKey(ProfileKey); }),
                 canCreate ? QStringLiteral("ok") : QStringLiteral("Failed to create key SOFTWARE\\QuorvanSoft\\Lib"));
        // The same instance must see the key it has just created, and must still deny it when the
        // creation was refused.
        QCOMPARE(reg.keyExists(ProfileKey), canCreate);
    }
    // Whatever was there is left as it was.
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(m_hive).isDir());
    if (kind == QLatin1String("link"))
        QCOMPARE(QFileInfo(m_hive).symLinkTarget(), m_dir->filePath(QStringLiteral("gone.reg")));
    if (kind == QLatin1String("text"))
        QCOMPARE(readFile(m_hive), text);
}

void TestRegistry::writeString_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("value");
    // An empty line marks the row whose value is wrapped over several lines; writeString then
    // checks the shape of the lines instead of exact bytes.
    QTest::addColumn<QByteArray>("line"); // how the value stands in the file
    QTest::addColumn<QString>("readBack");

    QTest::newRow("plain") << V5 << "LibODBC" << QByteArray(R"("ODBCNAME"="LibODBC")") << "LibODBC";
    QTest::newRow("escapes") << V5 << R"(C:\dsn "main")" << QByteArray(R"("ODBCNAME"="C:\\dsn \"main\"")")
                             << R"(C:\dsn "main")";
    // A REGEDIT4 file whose bytes are all valid UTF-8 counts as UTF-8, so the quoted text is
    // written that way. Hex data still follows the header, as the REGEDIT4 line break row shows.
    QTest::newRow("chinese, UTF-8 in the line") << R4 << "图书馆" << QByteArray("\"ODBCNAME\"=\"图书馆\"") << "图书馆";
    // A quoted string has to stay on one line of the file, so text with a line break is stored as
    // type 1 in hex form, terminator included.
    QTest::newRow("line break, 5.00: UTF-16 bytes")
        << V5 << "a\r\n图"
        << "\"ODBCNAME\"=hex(1):" + utf16Hex(QStringLiteral("a\r\n图")) + ",00,00"
        << "a\r\n图";
    // Here the bytes are 61,0a,cd,bc and one closing 00: code page 936, although the quoted text
    // of the same file would be UTF-8.
    QTest::newRow("line break, REGEDIT4: code page 936 bytes")
        << R4 << "a\n图"
        << "\"ODBCNAME\"=hex(1):" + gbHex(QStringLiteral("a\n图")) + ",00"
        << "a\n图";
    QTest::newRow("tab") << V5 << "a\tb"
                         << "\"ODBCNAME\"=hex(1):" + utf16Hex(QStringLiteral("a\tb")) + ",00,00"
                         << "a\tb";
    // The text is cut at the zero character before it is stored, matching what a reader would make
    // of it. The form is chosen after the cut, so the result is a plain quoted string.
    QTest::newRow("text ends at NUL") << V5 << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")
                                      << QByteArray(R"("ODBCNAME"="ab")") << "ab";
    QTest::newRow("empty") << V5 << "" << QByteArray(R"("ODBCNAME"="")") << "";
    // Four characters repeated 20 times are 80 units, or 160 bytes, and 162 with the terminator.
    // At three characters per byte in hex form this is far beyond one line.
    QTest::newRow("long, continued lines")
        << V5 << QStringLiteral("第一行\n").repeated(20) << QByteArray() << QStringLiteral("第一行\n").repeated(20);
}

void TestRegistry::writeString()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    QFETCH(QString, readBack);
    // USERNAME is there to show that replacing the value before it leaves its neighbour alone.
    const QByteArray before = profileHive("\"ODBCNAME\"=\"old\"\n\"USERNAME\"=\"3719\"", header);
    QVERIFY(writeFile(m_hive, before));

    {
        Registry reg(Registry::Access::AllAccess);
        QVERIFY(reg.openKey(ProfileKey, false));
        reg.writeString(QStringLiteral("ODBCNAME"), value);
        reg.closeKey();
    }

    const QByteArray after = readFile(m_hive);
    if (!line.isEmpty()) {
        // Compares the whole file, so a stray change elsewhere fails too. The copy is needed
        // because replace changes the array it is called on.
        QCOMPARE(after, QByteArray(before).replace("\"ODBCNAME\"=\"old\"", line));
    } else {
        // Wrapped as an export wraps it: short lines, each but the last continued.
        const QList<QByteArray> lines = after.split('\n');
        // Splitting at the newline leaves a carriage return at the end of each piece, so it has to
        // be part of the searched text. The line just above USERNAME is the last line of the
        // wrapped value.
        const qsizetype first = lines.indexOf("\"USERNAME\"=\"3719\"\r") - 1;
        QVERIFY(lines.at(first).endsWith("00,00\r"));
        for (qsizetype i = lines.indexOf(ProfileSection + "\r") + 1; i < first; ++i) {
            // 81 is 80 visible characters plus the carriage return left over from the split.
            QVERIFY(lines.at(i).size() <= 81);
            QVERIFY(lines.at(i).endsWith(",\\\r"));
        }
    }
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), readBack);
    QCOMPARE(readProfileValue(QStringLiteral("USERNAME")), QStringLiteral("3719"));
}

// Each row gives a file before and after the same save: saveProfile with 新库, 3719 and 1973. The
// rows differ in what the file already holds, in its line ends and in its encoding.
void TestRegistry::editKeepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Covers several rules at once: names match in any letter case and the new line takes the
    // caller's spelling, a value spread over two lines is replaced by one, and a new value goes
    // behind the last value of its section, ahead of the trailing comment. The key of the same
    // name under the other root is left alone.
    QTest::newRow("values replaced and added in place")
        << QByteArray("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                      "\r\n"
                      "; the library's profile\r\n"
                      "[HKEY_CURRENT_USER\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"ODBCNAME\"=\"user's own\"\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"odbcname\"=\"LibODBC\"\r\n"
                      "\"Extra\"  =  dword:00000001\r\n"
                      "\"USERNAME\"=hex(2):33,00,37,00,\\\r\n"
                      "  31,00,39,00,00,00\r\n"
                      "; keep me\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                      "\"X\"=\"y\"\r\n")
        << QByteArray("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                      "\r\n"
                      "; the library's profile\r\n"
                      "[HKEY_CURRENT_USER\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"ODBCNAME\"=\"user's own\"\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"ODBCNAME\"=\"新库\"\r\n"
                      "\"Extra\"  =  dword:00000001\r\n"
                      "\"USERNAME\"=\"3719\"\r\n"
                      "\"PASSWORD\"=\"1973\"\r\n"
                      "; keep me\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                      "\"X\"=\"y\"\r\n");
    // The missing line break after the last line is supplied first, or the new section would be
    // glued to "X"="y". Added lines use LF because the file does.
    QTest::newRow("new keys at the end, no final line break")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                      "\"X\"=\"y\"")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                      "\"X\"=\"y\"\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"新库\"\n"
                      "\"USERNAME\"=\"3719\"\n"
                      "\"PASSWORD\"=\"1973\"\n");
    // The deletion stands below the old section, so a value edited there would be wiped again on
    // reading. The keys therefore have to be written once more after the deleting line.
    QTest::newRow("deleted key written anew, old lines untouched")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"old\"\n"
                      "\n"
                      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"old\"\n"
                      "\n"
                      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"新库\"\n"
                      "\"USERNAME\"=\"3719\"\n"
                      "\"PASSWORD\"=\"1973\"\n");
    // The section of Other already implies Quorvansoft, found regardless of letter case, so only
    // Lib is added. Its path takes over the spelling of the parent in the file, not the one the
    // caller used.
    QTest::newRow("new key below an existing one keeps its spelling")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Quorvansoft\\Other]\n")
        << QByteArray("REGEDIT4\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Quorvansoft\\Other]\n"
                      "\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Quorvansoft\\Lib]\n"
                      "\"ODBCNAME\"=\"新库\"\n"
                      "\"USERNAME\"=\"3719\"\n"
                      "\"PASSWORD\"=\"1973\"\n");

    // Edits are written in the file's own encoding.
    QTest::newRow("UTF-16 export: UTF-16 and CRLF, byte-order mark kept")
        << utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n"
                                    "\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                                    "\"ODBCNAME\"=\"旧库\"\r\n"
                                    "\"Extra\"=dword:00000001\r\n"
                                    "\r\n"))
        << utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n"
                                    "\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                                    "\"ODBCNAME\"=\"新库\"\r\n"
                                    "\"Extra\"=dword:00000001\r\n"
                                    "\"USERNAME\"=\"3719\"\r\n"
                                    "\"PASSWORD\"=\"1973\"\r\n"
                                    "\r\n"));
    // 图书 is CD BC CA E9 and 新库 D0 C2 BF E2 in code page 936.
    QTest::newRow("REGEDIT4 in code page 936: code page 936")
        << QByteArray("REGEDIT4\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                      "\"\xCD\xBC\"=\"\xCA\xE9\"\r\n")
        << QByteArray("REGEDIT4\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                      "\"\xCD\xBC\"=\"\xCA\xE9\"\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"ODBCNAME\"=\"\xD0\xC2\xBF\xE2\"\r\n"
                      "\"USERNAME\"=\"3719\"\r\n"
                      "\"PASSWORD\"=\"1973\"\r\n");
    // The byte FF occurs in no valid UTF-8 text. One such byte, even in a comment, switches the
    // encoding of the whole file, and 新库 is written as D0 C2 BF E2.
    QTest::newRow("REGEDIT4, one byte that is not UTF-8: the whole file is code page 936")
        << QByteArray("REGEDIT4\n"
                      "; \xFF\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"old\"\n")
        << QByteArray("REGEDIT4\n"
                      "; \xFF\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"\xD0\xC2\xBF\xE2\"\n"
                      "\"USERNAME\"=\"3719\"\n"
                      "\"PASSWORD\"=\"1973\"\n");
    // The counterpart of the row before: the same stray byte under the 5.00 header does not switch
    // the encoding, and it must come through the save unchanged.
    QTest::newRow("version 5.00 in bytes stays UTF-8, whatever its bytes")
        << QByteArray("Windows Registry Editor Version 5.00\n"
                      "; \xFF\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n")
        << QByteArray("Windows Registry Editor Version 5.00\n"
                      "; \xFF\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                      "\"ODBCNAME\"=\"新库\"\n"
                      "\"USERNAME\"=\"3719\"\n"
                      "\"PASSWORD\"=\"1973\"\n");
}

void TestRegistry::editKeepsEveryOtherByte()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QVERIFY(writeFile(m_hive, before));
    // Differs on purpose from the 0644 a new hive gets, so the check further down can tell a kept
    // mode from a default one.
    QVERIFY(::chmod(QFile::encodeName(m_hive).constData(), 0640) == 0);
    // A second name for the old file: a rewrite in place would show through it.
    const QString oldFile = m_dir->filePath(QStringLiteral("old.reg"));
    QVERIFY(::link(QFile::encodeName(m_hive).constData(), QFile::encodeName(oldFile).constData()) == 0);

    saveProfile(QStringLiteral("新库"), QStringLiteral("3719"), QStringLiteral("1973"));

    QCOMPARE(readFile(m_hive), after);
    // The hard link still leads to the old content, which shows that the save put a new file in
    // place of the old one. A reader that has the old file open keeps a complete version.
    QCOMPARE(readFile(oldFile), before);
    // Removed before the listing below, which expects the hive alone in the folder. QDir::Hidden
    // in that listing also catches a temporary file whose name starts with a dot.
    QVERIFY(QFile::remove(oldFile));
    QCOMPARE(modeOf(m_hive), 0640);
    // Nothing left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("registry.reg")});
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("新库"));
}

void TestRegistry::realExports_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // text, or the error message

    const QByteArray wow64 = exportFile("wine-export-wow64.reg");
    const QByteArray plain = exportFile("wine-export-plain.reg");
    const QByteArray cp936 = exportFile("regedit4-cp936.reg");
    const QString types = QStringLiteral("SOFTWARE\\QuorvanSoft\\Types");
    // Ends in a backslash. In a quoted string that is an escaped backslash right before the
    // closing quote, which a careless reader would take for an escaped quote.
    const QString text = QStringLiteral(R"(图书馆 "总馆" C:\数据\)");
    const QString expand = QStringLiteral(R"(%SystemRoot%\图书\目录)");
    const QString longExpand = QStringLiteral(R"(%ProgramFiles%\QuorvanSoft\图书馆管理系统\数据源\配置)");
    // Builds the message expected for a value whose type is not a string. Its opening words are
    // what realExports looks for when it chooses the branch that expects an exception.
    auto typeError = [](const char *name) {
        return QStringLiteral("Invalid data type for '%1'").arg(QLatin1String(name));
    };

    // Exports by Wine's regedit /E: UTF-16, CRLF.
    QTest::newRow("64-bit machine: data source") << wow64 << ProfileKey << "ODBCNAME"
                                                 << "LibWow";
    QTest::newRow("64-bit machine: login") << wow64 << ProfileKey << "USERNAME"
                                           << "79397137";
    QTest::newRow("64-bit machine: empty password") << wow64 << ProfileKey << "PASSWORD"
                                                    << "";
    QTest::newRow("Chinese, quotes and backslashes") << wow64 << types << "Text" << text;
    QTest::newRow("expandable, as stored") << wow64 << types << "Expand" << expand;
    QTest::newRow("expandable over continued lines") << wow64 << types << "LongExpand" << longExpand;
    QTest::newRow("line breaks, as Wine escapes them") << wow64 << types << "Break"
                                                       << "第一行\r\n第二行";
    QTest::newRow("default value") << wow64 << types << ""
                                   << "默认值";
    QTest::newRow("empty string") << wow64 << types << "Empty"
                                  << "";
    QTest::newRow("dword") << wow64 << types << "Number" << typeError("Number");
    QTest::newRow("binary") << wow64 << types << "Bytes" << typeError("Bytes");
    QTest::newRow("multi-string") << wow64 << types << "Lines" << typeError("Lines");
    QTest::newRow("32-bit machine: data source") << plain << ProfileKey << "ODBCNAME"
                                                 << "LibPlain";
    // The two exports in one file, as an export of all of SOFTWARE holds them.
    const QString wowText = fromUtf16File(wow64);
    const QString plainText = fromUtf16File(plain);
    // The second export is cut at its first bracket, so the joined file has one header and one
    // byte-order mark. The key found through the twin comes first in the file, yet the key itself
    // supplies the value: order does not decide between the two.
    QTest::newRow("both keys: the key itself wins")
        << utf16File(wowText + plainText.mid(plainText.indexOf(QLatin1Char('[')))) << ProfileKey << "ODBCNAME"
        << "LibPlain";

    // A REGEDIT4 export of a Chinese Windows: code page 936 bytes throughout.
    QTest::newRow("code page 936: data source") << cp936 << ProfileKey << "ODBCNAME"
                                                << "图书馆";
    QTest::newRow("code page 936: Chinese, quotes and backslashes") << cp936 << types << "Text" << text;
    QTest::newRow("code page 936: expandable") << cp936 << types << "Expand" << expand;
    QTest::newRow("code page 936: expandable over continued lines") << cp936 << types << "LongExpand" << longExpand;
    QTest::newRow("code page 936: default value") << cp936 << types << ""
                                                  << "默认值";
    QTest::newRow("code page 936: multi-string") << cp936 << types << "Lines" << typeError("Lines");
}

void TestRegistry::realExports()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    writeFile(m_hive, file);

    Registry reg;
    // Tests the key by both calls, because for the 64-bit export the profile is reached through
    // its Wow6432Node twin and the two must agree on that.
    QVERIFY(reg.keyExists(key));
    QVERIFY(reg.openKeyReadOnly(key));
    if (expected.startsWith(QLatin1String("Invalid data type")))
        QCOMPARE(errorOf([&] { reg.readString(name); }), expected);
    else
        QCOMPARE(reg.readString(name), expected);
}

void TestRegistry::wow64Twin_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");    // by keyExists and openKeyReadOnly
    QTest::addColumn<QString>("odbc");  // ODBCNAME of the key found
    // Kept apart from found because the two differ when only the twin exists: reading falls back
    // to it, opening for writing does not.
    QTest::addColumn<bool>("writable"); // openKey for writing without creating

    const QByteArray twin = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QuorvanSoft\\Lib]\n\"ODBCNAME\"=\"twin\"\n";
    const QByteArray itself = ProfileSection + "\n\"ODBCNAME\"=\"itself\"\n";
    auto file = [](const QByteArray &sections) {
        return "REGEDIT4\n\n" + sections;
    };

    QTest::newRow("only the twin") << file(twin) << ProfileKey << true << "twin" << false;
    QTest::newRow("other letter case") << file(twin) << "\\software\\QUORVANSOFT\\lib" << true << "twin" << false;
    // The section of the twin also implies the vendor key above it, so that one is found as well.
    // It holds no values, hence the empty ODBCNAME.
    QTest::newRow("key above, through the twin") << file(twin) << VendorKey << true << "" << false;
    QTest::newRow("both: the key itself") << file(twin + itself) << ProfileKey << true << "itself" << true;
    QTest::newRow("both, the key itself first") << file(itself + twin) << ProfileKey << true << "itself" << true;
    // The fallback is made for the key as a whole, not for single values. An existing key without
    // values hides the twin, and ODBCNAME reads as empty instead of "twin".
    QTest::newRow("the key itself empty: still the key itself")
        << file(twin + ProfileSection + "\n") << ProfileKey << true << "" << true;
    // A deleted key counts as absent, so reading falls back to the twin again, while writing
    // without creating is refused.
    QTest::newRow("the key itself deleted: the twin")
        << file(itself + twin + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n") << ProfileKey << true << "twin"
        << false;
    // Asked for by its full path the twin is an ordinary key, and can be opened for writing like
    // one.
    QTest::newRow("the twin by its own name")
        << file(twin + itself) << "SOFTWARE\\Wow6432Node\\QuorvanSoft\\Lib" << true << "twin" << true;
    QTest::newRow("a key without a twin") << file(twin) << "SOFTWARE\\QuorvanSoft\\Other" << false << "" << false;
    QTest::newRow("only below SOFTWARE") << file("[HKEY_LOCAL_MACHINE\\SYSTEM\\Wow6432Node\\QuorvanSoft\\Lib]\n")
                                         << "SYSTEM\\QuorvanSoft\\Lib" << false << "" << false;
    QTest::newRow("the twin of another root")
        << file("[HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\QuorvanSoft\\Lib]\n") << ProfileKey << false << "" << false;
}

void TestRegistry::wow64Twin()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, odbc);
    QFETCH(bool, writable);
    writeFile(m_hive, file);

    // The fallback depends on the reading calls and not on the access asked for, so both kinds of
    // instance must give the same answers.
    for (Registry::Access access : {Registry::Access::Read, Registry::Access::AllAccess}) {
        Registry reg(access);
        QCOMPARE(reg.keyExists(key), found);
        QCOMPARE(reg.openKeyReadOnly(key), found);
        if (found)
            QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), odbc);
    }
    // Writing never goes to the twin.
    Registry writer(Registry::Access::AllAccess);
    QCOMPARE(writer.openKey(key, false), writable);
    writer.closeKey();
    // Opening and closing without a value written must leave the file as it was, also in the rows
    // where the open succeeded.
    QCOMPARE(readFile(m_hive), file);
}

void TestRegistry::saveBesideWow64Twin()
{
    // The dialog saves over a real export of a 64-bit machine: the key itself
    // is added in the file's UTF-16, the twin stays as it was, byte for byte.
    const QByteArray before = exportFile("wine-export-wow64.reg");
    writeFile(m_hive, before);
    saveProfile(QStringLiteral("新库"), QStringLiteral("3719"), QStringLiteral("1973"));

    const QByteArray after = readFile(m_hive);
    // Everything new stands after the old content, so the bytes of the twin's section cannot have
    // changed.
    QVERIFY(after.startsWith(before));
    // Only the section of Lib appears: the vendor key is already found through the twin, so
    // saveProfile does not create it. The added part is decoded for the comparison, which also
    // fails if it is not UTF-16.
    QCOMPARE(fromUtf16File(after).mid(fromUtf16File(before).size()),
             QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                            "\"ODBCNAME\"=\"新库\"\r\n"
                            "\"USERNAME\"=\"3719\"\r\n"
                            "\"PASSWORD\"=\"1973\"\r\n"));
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("新库"));
    Registry reg;
    QVERIFY(reg.openKeyReadOnly(QStringLiteral("SOFTWARE\\Wow6432Node\\QuorvanSoft\\Lib")));
    QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), QStringLiteral("LibWow"));
}

void TestRegistry::codePageHoldsOnlyItsOwn()
{
    // A code page 936 file holds only what that code page has. Whatever the
    // codec, a save either stores the text as given or is refused and leaves
    // the file as it was: never a text that reads back otherwise.
    const QByteArray before = exportFile("regedit4-cp936.reg");
    writeFile(m_hive, before);
    // Mixes characters the code page has with one from beyond the basic plane and the euro sign,
    // whose support can differ between codecs. The test therefore accepts either outcome but
    // nothing in between.
    const QString wanted = QStringLiteral("书库\U0001F4DA\u20AC");
    const QString error = errorOf([&] { saveProfile(wanted, QStringLiteral("3719"), QString()); });
    if (error == QLatin1String("ok")) {
        QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), wanted);
    } else {
        QCOMPARE(error, QStringLiteral("Failed to set data for 'ODBCNAME'"));
        // The refusal comes from writeString, before anything is committed, so not even part of
        // the profile may have reached the file.
        QCOMPARE(readFile(m_hive), before);
    }
    // What the code page has is written in it.
    saveProfile(QStringLiteral("新库"), QStringLiteral("3719"), QString());
    QVERIFY(readFile(m_hive).contains("\"ODBCNAME\"=\"\xD0\xC2\xBF\xE2\""));
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("新库"));
}

void TestRegistry::codePageStaysCodePage()
{
    // The value's old text (馆, B9 DD) holds the file's only bytes that are not
    // UTF-8; the new one (目录, C4 BF C2 BC) would read as UTF-8 too, otherwise.
    writeFile(m_hive, "REGEDIT4\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                      "\"ODBCNAME\"=\"\xB9\xDD\"\r\n");
    saveProfile(QStringLiteral("目录"), QStringLiteral("3719"), QString());
    // The save adds a comment line below the header. Its first byte, B4, cannot start a UTF-8
    // character, so the file goes on being recognised as code page 936 on the next read, even
    // though C4 BF C2 BC alone would pass as UTF-8.
    QCOMPARE(readFile(m_hive), QByteArray("REGEDIT4\r\n"
                                          "; \xB4\xFA\xC2\xEB\xD2\xB3 936\r\n"
                                          "\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"
                                          "\"ODBCNAME\"=\"\xC4\xBF\xC2\xBC\"\r\n"
                                          "\"USERNAME\"=\"3719\"\r\n"
                                          "\"PASSWORD\"=\"\"\r\n"));
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("目录"));
}

void TestRegistry::newFile()
{
    // Neither folder of this path exists yet, so the save has to create both. The variable is set
    // again because init pointed it at another path.
    m_hive = m_dir->filePath(QStringLiteral("etc/quorvansoft/registry.reg"));
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));
    // Under this mask new files would come out as 0600 and folders as 0700. The modes checked
    // below can then only be right if they are set regardless of the mask. The old mask is put
    // back because it belongs to the whole process and would affect later tests.
    const mode_t oldMask = ::umask(077);
    saveProfile(QStringLiteral("LibODBC"), QStringLiteral("3719"), QString());
    ::umask(oldMask);

    // A new hive is a regedit export, required byte for byte: pinned exactly.
    QCOMPARE(readFile(m_hive), QByteArray("Windows Registry Editor Version 5.00\n"
                                          "\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft]\n"
                                          "\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                                          "\"ODBCNAME\"=\"LibODBC\"\n"
                                          "\"USERNAME\"=\"3719\"\n"
                                          "\"PASSWORD\"=\"\"\n"));
    // Every local user reads the profile; only its owner changes it.
    QCOMPARE(modeOf(m_hive), 0644);
    QCOMPARE(modeOf(m_dir->filePath(QStringLiteral("etc/quorvansoft"))), 0755);
    QCOMPARE(modeOf(m_dir->filePath(QStringLiteral("etc"))), 0755);
}

void TestRegistry::changesReachFileAtClose()
{
    const QByteArray before = profileHive(R"("ODBCNAME"="old")", V5);
    QVERIFY(writeFile(m_hive, before));

    {
        Registry reg(Registry::Access::AllAccess);
        QVERIFY(reg.openKey(ProfileKey, false));
        reg.writeString(QStringLiteral("ODBCNAME"), QStringLiteral("new"));
        // An instance sees its own pending value at once; the file and a second instance still
        // have the old one until the key is closed.
        QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), QStringLiteral("new"));
        QCOMPARE(readFile(m_hive), before);
        QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("old"));

        // Creating a key is a change of its own: it is there at once.
        reg.createKey(QStringLiteral("SOFTWARE\\QuorvanSoft\\Other"));
        QVERIFY(Registry().keyExists(QStringLiteral("SOFTWARE\\QuorvanSoft\\Other")));
        // createKey has written to the file in between, and must not have taken the pending
        // ODBCNAME along with it.
        QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("old"));

        reg.closeKey();
        QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("new"));

        // A key created by opening it comes with the values written into it.
        QVERIFY(!reg.openKey(QStringLiteral("SOFTWARE\\QuorvanSoft\\Fresh"), false));
        // Unlike createKey, openKey with true keeps the new key pending: this instance knows it,
        // another does not until the commit. The key and its values thus reach the file together.
        QVERIFY(reg.openKey(QStringLiteral("SOFTWARE\\QuorvanSoft\\Fresh"), true));
        QVERIFY(reg.keyExists(QStringLiteral("SOFTWARE\\QuorvanSoft\\Fresh")));
        QVERIFY(!Registry().keyExists(QStringLiteral("SOFTWARE\\QuorvanSoft\\Fresh")));
        reg.writeString(QStringLiteral("A"), QStringLiteral("1"));
        // The destructor closes the key.
    }
    Registry reg;
    QVERIFY(reg.openKeyReadOnly(QStringLiteral("SOFTWARE\\QuorvanSoft\\Fresh")));
    // Written as "A" and read as "a": value names match in any letter case.
    QCOMPARE(reg.readString(QStringLiteral("a")), QStringLiteral("1"));

    // A key opened for reading takes no values, whatever the file's rights.
    QCOMPARE(errorOf([&] { reg.writeString(QStringLiteral("A"), QStringLiteral("2")); }),
             QStringLiteral("Failed to set data for 'A'"));
    // With no key open the error is the same as for a key opened for reading, so callers need not
    // tell the two apart.
    reg.closeKey();
    QCOMPARE(errorOf([&] { reg.writeString(QStringLiteral("A"), QStringLiteral("2")); }),
             QStringLiteral("Failed to set data for 'A'"));
}

// Two instances change different values of one key. The first read the file before the second
// committed, so writing back its whole copy would lose USERNAME; its commit has to apply its own
// change to the file as it is by then.
void TestRegistry::commitKeepsOtherWritersChanges()
{
    QVERIFY(writeFile(m_hive, profileHive(R"("ODBCNAME"="old")", V5)));
    Registry first(Registry::Access::AllAccess);
    QVERIFY(first.openKey(ProfileKey, false));
    first.writeString(QStringLiteral("ODBCNAME"), QStringLiteral("first"));
    {
        // The inner scope makes the destructor commit the second change while the first is still
        // pending.
        Registry second(Registry::Access::AllAccess);
        QVERIFY(second.openKey(ProfileKey, false));
        second.writeString(QStringLiteral("USERNAME"), QStringLiteral("second"));
    }
    first.closeKey();
    QCOMPARE(readProfileValue(QStringLiteral("ODBCNAME")), QStringLiteral("first"));
    QCOMPARE(readProfileValue(QStringLiteral("USERNAME")), QStringLiteral("second"));
}

void TestRegistry::refusedRights_data()
{
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<int>("dirMode");
    // The lines the script in refusedRights reports, in the order it produces them. The lists
    // below are put together in that same order.
    QTest::addColumn<QStringList>("report");

    const QString setFailed = QStringLiteral("write: Failed to set data for 'ODBCNAME'");
    const QString createFailed = QStringLiteral("create: Failed to create key SOFTWARE\\QuorvanSoft\\Lib");
    const QString createNewFailed = QStringLiteral("create new: Failed to create key SOFTWARE\\QuorvanSoft\\New");
    // The write fails even in the row with all rights, because the script has the key open for
    // reading only at that point.
    const QStringList readable = {QStringLiteral("exists: 1"), QStringLiteral("read: LibODBC"), setFailed};
    const QStringList noKey = {QStringLiteral("exists: 0"), QStringLiteral("read: <no key>"), setFailed};
    const QStringList refused = {createFailed, createNewFailed, QStringLiteral("open: 0"),
                                 QStringLiteral("open new: 0")};

    // The first row shows that the runner reaches the files and that rights
    // alone make the difference in the others.
    QTest::newRow("all rights") << 0644 << 0755
                                << readable
                                       + QStringList{QStringLiteral("create: ok"), QStringLiteral("create new: ok"),
                                                     QStringLiteral("open: 1"), QStringLiteral("open new: 1")};
    // The file may be written but not read. Its keys then count as absent, and creating one must
    // be refused, since it would replace content that could not be seen.
    QTest::newRow("unreadable file") << 0200 << 0755 << noKey + refused;
    // The folder would allow the file to be replaced, so the read-only mode of the file itself has
    // to be respected by the layer.
    QTest::newRow("read-only file") << 0444 << 0755 << readable + refused;
    // The file is writable here, but a commit puts a new file in its place, and that needs write
    // access to the folder.
    QTest::newRow("read-only folder") << 0644 << 0555 << readable + refused;
    QTest::newRow("no file, read-only folder") << -1 << 0555 << noKey + refused;
}

void TestRegistry::refusedRights()
{
    QFETCH(int, fileMode);
    QFETCH(int, dirMode);
    QFETCH(QStringList, report);
    if (!runner().available)
        QSKIP("no unprivileged user to run as");

    const QByteArray before = profileHive(R"("ODBCNAME"="LibODBC")", V5);
    if (fileMode >= 0) {
        QVERIFY(writeFile(m_hive, before));
        // The owner is changed before the mode. The folder follows last, because a test run by an
        // ordinary user could not create the file in a folder already set to 0555.
        handOver(m_hive);
        QVERIFY(::chmod(QFile::encodeName(m_hive).constData(), mode_t(fileMode)) == 0);
    }
    handOver(m_dir->path());
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), mode_t(dirMode)) == 0);

    // Captures nothing: the child inherits the environment, and Registry finds the hive through
    // ZENTOR_REGISTRY_FILE.
    const QStringList got = runAsUser([] {
        QStringList r;
        const QString odbc = QStringLiteral("ODBCNAME");
        const QString fresh = QStringLiteral("SOFTWARE\\QuorvanSoft\\New");
        Registry reg(Registry::Access::AllAccess);
        r << QStringLiteral("exists: %1").arg(reg.keyExists(ProfileKey));
        r << QStringLiteral("read: ")
                 + (reg.openKeyReadOnly(ProfileKey) ? reg.readString(odbc) : QStringLiteral("<no key>"));
        r << QStringLiteral("write: ") + errorOf([&] { reg.writeString(odbc, QStringLiteral("x")); });
        reg.closeKey();
        r << QStringLiteral("create: ") + errorOf([&] { reg.createKey(ProfileKey); });
        r << QStringLiteral("create new: ") + errorOf([&] { reg.createKey(fresh); });
        Registry writer(Registry::Access::AllAccess);
        r << QStringLiteral("open: %1").arg(writer.openKey(ProfileKey, false));
        writer.closeKey();
        // A third name, because in the row with all rights "New" exists by now, and opening it
        // would not show that openKey can create a key.
        r << QStringLiteral("open new: %1").arg(writer.openKey(QStringLiteral("SOFTWARE\\QuorvanSoft\\Newer"), true));
        return r;
    });
    QCOMPARE(got, report);

    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    if (fileMode < 0) {
        QVERIFY(!QFileInfo::exists(m_hive));
    } else if (report.contains(QStringLiteral("open: 0"))) {
        // The mode 0200 would keep the test itself from reading the file when it does not run as
        // root.
        QVERIFY(::chmod(QFile::encodeName(m_hive).constData(), 0644) == 0);
        QCOMPARE(readFile(m_hive), before);
    }
    // A refused save must not leave a temporary file behind, and without a hive the folder must
    // still be empty.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             fileMode < 0 ? QStringList() : QStringList{QStringLiteral("registry.reg")});
}

void TestRegistry::rightsLostAfterOpen()
{
    if (!runner().available)
        QSKIP("no unprivileged user to run as");
    const QByteArray before = profileHive(R"("ODBCNAME"="LibODBC")", V5);
    QVERIFY(writeFile(m_hive, before));
    handOver(m_hive);
    handOver(m_dir->path());
    const QByteArray hive = QFile::encodeName(m_hive);
    const QByteArray dir = QFile::encodeName(m_dir->path());

    const QStringList got = runAsUser([&] {
        QStringList r;
        const QString odbc = QStringLiteral("ODBCNAME");
        {
            Registry reg(Registry::Access::AllAccess);
            r << QStringLiteral("open: %1").arg(reg.openKey(ProfileKey, false));
            ::chmod(hive.constData(), 0444);
            // The key was opened while the file was writable, so this error shows that the rights
            // are looked at again for each write and not only on opening.
            r << QStringLiteral("read-only file: ") + errorOf([&] { reg.writeString(odbc, QStringLiteral("a")); });
            ::chmod(hive.constData(), 0644);
            // A refused write must leave the open key usable once the rights are back.
            r << QStringLiteral("writable again: ") + errorOf([&] { reg.writeString(odbc, QStringLiteral("b")); });
            reg.writeString(QStringLiteral("USERNAME"), QStringLiteral("c"));
            // The folder turns read-only before the commit: the file stays whole.
            ::chmod(dir.constData(), 0555);
            // Both values are pending, and the message names ODBCNAME, the one written first.
            r << QStringLiteral("close: ") + errorOf([&] { reg.closeKey(); });
            // The folder becomes writable again right after this, before the instance is
            // destroyed. The failed close must therefore have dropped the pending values, or the
            // destructor would now commit "b" and the checks at the end would fail.
            r << QStringLiteral("still: ") + readProfileValue(odbc);
            ::chmod(dir.constData(), 0755);
        }
        {
            // A second instance is needed to reach the commit in the destructor, as the first one
            // has been closed explicitly. An exception leaving a destructor would normally end the
            // child, which the parent would report as "<child died>".
            Registry reg(Registry::Access::AllAccess);
            reg.openKey(ProfileKey, false);
            reg.writeString(odbc, QStringLiteral("d"));
            ::chmod(dir.constData(), 0555);
            // The destructor cannot commit either, and says nothing.
        }
        ::chmod(dir.constData(), 0755);
        r << QStringLiteral("after destructor: ") + readProfileValue(odbc);
        return r;
    });
    // The extra parentheses keep the commas of the list from being taken for separate macro
    // arguments.
    QCOMPARE(got, (QStringList{
                      QStringLiteral("open: 1"), QStringLiteral("read-only file: Failed to set data for 'ODBCNAME'"),
                      QStringLiteral("writable again: ok"), QStringLiteral("close: Failed to set data for 'ODBCNAME'"),
                      QStringLiteral("still: LibODBC"), QStringLiteral("after destructor: LibODBC")}));
    QCOMPARE(readFile(m_hive), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("registry.reg")});
}

// Supplies a main without a GUI application, so the tests need no display. The moc include after
// it is required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
