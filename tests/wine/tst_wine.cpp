// The Win32 registry core under Wine, and the profile carried between a Windows
// registry and the Linux hive file in both directions, through Wine's own
// regedit and reg. Run through scripts/wine-tests.sh (ctest -R tst_wine), which
// builds wincore_check.exe and makes the Wine prefix.

#include "common/unGlobal.h"
#include "platform/connectionprofile.h"
#include "support/files.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString WowVendorKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QuorvanSoft");

struct Run {
    int exitCode = -1;
    QString output;
};

// A path of this machine as Windows programs under Wine name it.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString hexUtf8(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}

} // namespace

class TestWine : public QObject
{
    Q_OBJECT

    QString m_loader;
    QString m_check;
    QTemporaryDir m_dir;

    Run wine(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(m_loader, args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return {-1, QStringLiteral("<timed out: %1>").arg(args.join(QLatin1Char(' ')))};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
    }

    Run check(const QStringList &args) { return wine(QStringList{m_check} + args); }

    // The profile as the Win32 core reads it: "NAME=text" per value, or
    // "NAME!error", or "no profile".
    QStringList coreProfile()
    {
        const Run r = check({QStringLiteral("read-profile")});
        if (r.exitCode != 0)
            return {QStringLiteral("<read-profile failed: %1>").arg(r.output)};
        QStringList lines;
        for (const QString &line : r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            lines << (eq < 0 ? line.trimmed()
                             : line.left(eq + 1)
                                   + QString::fromUtf8(QByteArray::fromHex(line.mid(eq + 1).trimmed().toLatin1())));
        }
        return lines;
    }

    QString hiveIn(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(path));
        return path;
    }

    static void profileRows()
    {
        QTest::addColumn<QString>("odbc");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("plain") << "LibODBC"
                               << "sa"
                               << "";
        QTest::newRow("Chinese, quotes and backslashes") << "图书馆 \"总馆\" C:\\数据\\"
                                                         << "管理员"
                                                         << "p\"a\\ss;}=";
    }

private slots:
    void initTestCase()
    {
        m_loader = qEnvironmentVariable("ZENTOR_WINE_LOADER");
        m_check = qEnvironmentVariable("ZENTOR_WINE_CHECK");
        if (m_loader.isEmpty() || m_check.isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QFAIL("run through scripts/wine-tests.sh (ctest -R tst_wine): it builds the checks and the Wine prefix");
        QVERIFY(m_dir.isValid());
    }

    void cleanupTestCase() { qunsetenv("ZENTOR_REGISTRY_FILE"); }

    // Every operation, right, fallback and failure text of the core, against
    // the Win32 API as Wine implements it; one group of checks per row.
    void win32Core_data()
    {
        QTest::addColumn<QString>("group");
        for (const char *g :
             {"keyExists", "openKeyReadOnly", "openKey", "createKey", "readString", "writeString", "view"})
            QTest::newRow(g) << QString::fromLatin1(g);
    }
    void win32Core()
    {
        QFETCH(QString, group);
        const Run r = check({QStringLiteral("check"), group});
        const QStringList failures =
            r.output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^FAIL")));
        QVERIFY2(r.exitCode == 0 && failures.isEmpty(),
                 qPrintable(failures.isEmpty() ? r.output : failures.join(QLatin1Char('\n'))));
        QVERIFY2(r.output.contains(QStringLiteral(" passed, 0 failed")), qPrintable(r.output));
    }

    // Written through the Win32 core (so into the 32-bit view, under
    // Wow6432Node of a 64-bit registry), exported with regedit /E as an
    // administrator would on the old machine, read through the hive file.
    void windowsToLinux_data() { profileRows(); }
    void windowsToLinux()
    {
        QFETCH(QString, odbc);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const Run written = check({QStringLiteral("write-profile"), hexUtf8(odbc), hexUtf8(EncodeLoginText(user)),
                                   hexUtf8(EncodeLoginText(password))});
        QVERIFY2(written.exitCode == 0, qPrintable(written.output));

        const QString hive = hiveIn(QStringLiteral("exported.reg"));
        const Run exported = wine({QStringLiteral("regedit"), QStringLiteral("/E"), windowsPath(hive), WowVendorKey});
        QVERIFY2(exported.exitCode == 0, qPrintable(exported.output));
        QVERIFY(TestFiles::readFile(hive).startsWith("\xFF\xFE")); // what regedit writes: UTF-16

        ConnectionProfile read;
        QVERIFY(ConnectionProfile::load(read));
        QCOMPARE(read, (ConnectionProfile{odbc, user, password}));
    }

    // Saved on Linux as the dialog saves it, imported into the 32-bit view as
    // a 64-bit Windows needs it (reg import /reg:32), read through the core.
    // Either into a file the dialog creates (UTF-8), or into a real export
    // (UTF-16, what regedit writes and reads back exactly, Chinese included).
    void linuxToWindows_data()
    {
        QTest::addColumn<QString>("start"); // the file saved into: "" for none, or an export in tests/data
        QTest::addColumn<QString>("odbc");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("file made by the dialog") << ""
                                                 << "LibODBC"
                                                 << "sa"
                                                 << "";
        QTest::newRow("export, Chinese, quotes and backslashes") << "wine-export-plain.reg"
                                                                 << "图书馆 \"总馆\" C:\\数据\\"
                                                                 << "管理员"
                                                                 << "p\"a\\ss;}=";
        // Its old Wow6432Node section lands in the same key of the 32-bit view,
        // before the section the save added.
        QTest::newRow("64-bit machine's export, saved over") << "wine-export-wow64.reg"
                                                             << "回迁库"
                                                             << "sa"
                                                             << "";
    }
    void linuxToWindows()
    {
        QFETCH(QString, start);
        QFETCH(QString, odbc);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const QString hive = hiveIn(QStringLiteral("saved.reg"));
        if (!start.isEmpty())
            QVERIFY(QFile::copy(QStringLiteral(ZENTOR_SOURCE_DIR "/tests/data/") + start, hive));
        QCOMPARE(ConnectionProfile({odbc, user, password}).save(), ConnectionProfile::SaveResult::Saved);

        const Run imported =
            wine({QStringLiteral("reg"), QStringLiteral("import"), windowsPath(hive), QStringLiteral("/reg:32")});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));

        const QStringList got = coreProfile();
        QCOMPARE(got.size(), 3);
        QCOMPARE(got.at(0), QStringLiteral("ODBCNAME=") + odbc);
        QVERIFY2(got.at(1).startsWith(QStringLiteral("USERNAME=")), qPrintable(got.at(1)));
        QVERIFY2(got.at(2).startsWith(QStringLiteral("PASSWORD=")), qPrintable(got.at(2)));
        QCOMPARE(DecodeLoginText(got.at(1).mid(9)), user);
        QCOMPARE(DecodeLoginText(got.at(2).mid(9)), password);
    }

    // The 64-bit regedit (regedit /S) writes a file's keys into the 64-bit
    // view; the tool reads the 32-bit one. On a 32-bit Windows the two are the
    // same key; on a 64-bit one an administrator imports with reg import
    // /reg:32 (or SysWOW64's regedit), as README says.
    void regeditImportsIntoTheSixtyFourBitView()
    {
        const QString hive = hiveIn(QStringLiteral("saved64.reg"));
        QCOMPARE(ConnectionProfile({QStringLiteral("LibSixtyFour"), QStringLiteral("sa"), QString()}).save(),
                 ConnectionProfile::SaveResult::Saved);
        const Run imported = wine({QStringLiteral("regedit"), QStringLiteral("/S"), windowsPath(hive)});
        QVERIFY2(imported.exitCode == 0, qPrintable(imported.output));

        const Run query =
            wine({QStringLiteral("reg"), QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\QuorvanSoft\\Lib"),
                  QStringLiteral("/v"), QStringLiteral("ODBCNAME"), QStringLiteral("/reg:64")});
        QVERIFY2(query.exitCode == 0 && query.output.contains(QStringLiteral("LibSixtyFour")),
                 qPrintable(query.output));
        QVERIFY(!coreProfile().contains(QStringLiteral("ODBCNAME=LibSixtyFour")));
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
