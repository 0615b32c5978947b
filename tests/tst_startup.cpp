// Start-up: which window the program runs with, what StatusText holds, when
// the splash window is shown, and the order in which things go at the end.

#include "app/Zentor.h"
#include "app/dmLibData.h"
#include "support/files.h"
#include "support/guifixture.h"
#include "support/hivetext.h"
#include "common/unGlobal.h"
#include "forms/frmDbPara.h"
#include "forms/frmFlash.h"
#include "forms/frmZentorMain.h"
#include "support/testdb.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestDb::Backend;

namespace {

// Counts splash windows shown.
class SplashCounter : public QObject
{
public:
    SplashCounter() { qApp->installEventFilter(this); }
    ~SplashCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<TFlash *>(o))
            ++shown;
        return false;
    }
};

using TestHive::profileHive;
using TestHive::stringValue;

// As an export of a 64-bit Windows holds the profile: under Wow6432Node only.
QByteArray wowHive(const QByteArray &values)
{
    return profileHive(values).replace(TestHive::ProfileSection, TestHive::WowProfileSection);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_hive;

    void writeHive(const QByteArray &text) { QVERIFY(TestFiles::writeFile(m_hive, text)); }

private slots:
    void initTestCase()
    {
        TestDb::setUp();
        // The fallback data source "LibODBC" reaches the SQLite fixture.
        TestDb::addDataSource(QStringLiteral("LibODBC"), Backend::SQLite);
        TestDb::createCatalogue(Backend::SQLite);
        m_hive = m_dir.filePath(QStringLiteral("registry.reg"));
        qputenv("ZENTOR_REGISTRY_FILE", m_hive.toLocal8Bit());
    }

    void init()
    {
        QFile::remove(m_hive);
        StatusText.clear();
    }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("hiveText"); // empty: no hive, no profile
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("splashShown");
        // Start-up itself shows no message; the dialog, reading the same bad
        // profile while it is created, reports what it could not read.
        QTest::addColumn<int>("reports");

        QTest::newRow("no profile: fallback source and login") << QByteArray() << true << "OK" << 1 << 0;
        QTest::newRow("profile names the source, blanks around")
            << profileHive(stringValue("ODBCNAME", " \tLibODBC \t") + stringValue("USERNAME", EncodeLoginText("sa"))
                           + stringValue("PASSWORD", ""))
            << true << "OK" << 1 << 0;
        QTest::newRow("source the driver manager doesn't know")
            << profileHive(stringValue("ODBCNAME", "NoSuchSource")) << false << ConnectingMessage << 1 << 0;
        QTest::newRow("profile only under Wow6432Node: its source, not the fallback")
            << wowHive(stringValue("ODBCNAME", "NoSuchSource")) << false << ConnectingMessage << 1 << 0;
        QTest::newRow("profile and its Wow6432Node twin: the profile")
            << profileHive(stringValue("ODBCNAME", "LibODBC")) + "\r\n"
                   + wowHive(stringValue("ODBCNAME", "NoSuchSource")).mid(12)
            << true << "OK" << 1 << 0;
        QTest::newRow("profile key present but empty: no fallback")
            << profileHive({}) << false << ConnectingMessage << 1 << 0;
        QTest::newRow("expandable string taken as stored")
            << profileHive("\"ODBCNAME\"=hex(2):25,4c,49,42,25,00\n") << false << ConnectingMessage << 1 << 0;
        QTest::newRow("user name stored as a number")
            << profileHive(stringValue("ODBCNAME", "LibODBC") + "\"USERNAME\"=dword:00000001\n") << false << QString()
            << 0 << 1;
        QTest::newRow("password that isn't a digit form")
            << profileHive(stringValue("ODBCNAME", "LibODBC") + stringValue("PASSWORD", "12ab")) << false << QString()
            << 0 << 1;
        QTest::newRow("login length not a multiple of four is an empty login") << profileHive(
            stringValue("ODBCNAME", "LibODBC") + stringValue("USERNAME", "123") + stringValue("PASSWORD", "12345"))
                                                                               << true << "OK" << 1 << 0;
    }
    void outcomes()
    {
        QFETCH(QByteArray, hiveText);
        QFETCH(bool, connects);
        QFETCH(QString, status);
        QFETCH(int, splashShown);
        QFETCH(int, reports);
        if (!hiveText.isEmpty())
            writeHive(hiveText);

        SplashCounter splash;
        GuiTest::BoxAnswerer boxes;
        Zentor program;
        program.start();

        QCOMPARE(StatusText, status);
        QCOMPARE(splash.shown, splashShown);
        QCOMPARE(FlashForm, nullptr); // gone either way by now
        QTRY_COMPARE(boxes.boxes.size(), reports);
        if (connects) {
            QVERIFY(program.ZentorMain);
            QVERIFY(!program.DbPara);
            QVERIFY(program.LibDM);
            QVERIFY(program.LibDM->LibDB.isConnected());
            QCOMPARE(program.mainWindow(), static_cast<QWidget *>(program.ZentorMain.get()));
        } else {
            QVERIFY(!program.ZentorMain);
            QVERIFY(program.DbPara);
            QVERIFY(!program.LibDM);
            QCOMPARE(program.mainWindow(), static_cast<QWidget *>(program.DbPara.get()));
        }
    }

    // A real export of a 64-bit Windows (tests/data, made by Wine's regedit):
    // UTF-16, the profile under Wow6432Node only. Start-up connects with it, and
    // the dialog shows it.
    void exportOfA64BitMachine()
    {
        TestDb::addDataSource(QStringLiteral("LibWow"), Backend::SQLite);
        QVERIFY(QFile::copy(QStringLiteral(ZENTOR_SOURCE_DIR "/tests/data/wine-export-wow64.reg"), m_hive));

        Zentor program;
        program.start();
        QCOMPARE(StatusText, StatusOk);
        QVERIFY(program.ZentorMain);
        QVERIFY(program.LibDM && program.LibDM->LibDB.isConnected());
        QCOMPARE(program.LibDM->LibDB.aliasName(), QStringLiteral("LibWow"));
        QCOMPARE(program.LibDM->LibDB.userName(), QStringLiteral("sa"));
        QCOMPARE(program.LibDM->LibDB.password(), QString());

        TDbPara dialog;
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("edOdbc"))->text(), QStringLiteral("LibWow"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("edUser"))->text(), QStringLiteral("sa"));
    }

    // An administrator saves the profile in the dialog; the next start logs in
    // with it, password separators, braces and Chinese characters included.
    void profileSavedInDialogReachesPostgres()
    {
        if (!TestDb::postgresAvailable())
            QSKIP("no PostgreSQL test server");
        TestDb::addDataSource(QStringLiteral("LibPG"), Backend::PostgreSQL);
        const QString password = TestDb::password(Backend::PostgreSQL);
        QVERIFY(password.contains(QLatin1Char(';')) && password.contains(QLatin1Char('}'))
                && password.contains(QLatin1Char('=')));
        {
            Zentor first; // no LibODBC profile reaches PostgreSQL: start with a refused source
            writeHive(profileHive(stringValue("ODBCNAME", "NoSuchSource")));
            first.start();
            QVERIFY(first.DbPara);
            TDbPara &dlg = *first.DbPara;
            dlg.show();
            QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btMod")), Qt::LeftButton);
            auto setText = [&](const char *name, const QString &text) {
                auto *ed = dlg.findChild<QLineEdit *>(QLatin1String(name));
                QVERIFY(ed);
                ed->setText(text);
            };
            setText("edOdbc", QStringLiteral(" LibPG "));
            setText("edUser", TestDb::user(Backend::PostgreSQL));
            setText("edPass", password);
            QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btOk")), Qt::LeftButton);
            QVERIFY(!dlg.isVisible());
        }
        QVERIFY2(!QString::fromUtf8(TestFiles::readFile(m_hive)).contains(password), "password stored in clear");

        StatusText.clear();
        Zentor second;
        second.start();
        QCOMPARE(StatusText, StatusOk);
        QVERIFY(second.ZentorMain);
        QVERIFY(second.LibDM->LibDB.isConnected());
    }

    // A main window that fails to come up leads to the dialog; the data
    // module and its connection stay until the end of the run.
    void failedMainWindowKeepsConnection()
    {
        class FailingMainWindow : public Zentor
        {
        protected:
            std::unique_ptr<TZentorMain> makeMainWindow() override { throw std::bad_alloc(); }
        };
        GuiTest::BoxAnswerer answerer;
        FailingMainWindow program;
        program.start();
        QCOMPARE(StatusText, StatusOk);
        QVERIFY(!program.ZentorMain);
        QVERIFY(program.DbPara);
        QVERIFY(program.LibDM);
        QVERIFY(program.LibDM->LibDB.isConnected());
        QCOMPARE(program.mainWindow(), static_cast<QWidget *>(program.DbPara.get()));
        QStringList order;
        QObject::connect(program.DbPara.get(), &QObject::destroyed, [&] { order << QStringLiteral("dialog"); });
        QObject::connect(program.LibDM.get(), &QObject::destroyed, [&] { order << QStringLiteral("data module"); });
        program.finish();
        QCOMPARE(order, QStringList({"dialog", "data module"}));
    }

    // The window class matches the desktop entry, which names the program by
    // its title; the windows' captions stay their own (no display name that
    // Qt would append to them).
    void applicationNames()
    {
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("zentor"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("zentor"));
    }

    // The program takes no command line: Qt's own options don't reach the
    // application. An unknown platform given with -platform would end it at
    // once; it runs on the one from the environment instead.
    void commandLineIsIgnored()
    {
        const QString program = QStringLiteral(ZENTOR_BINARY_DIR "/bin/zentor");
        if (!QFile::exists(program))
            QSKIP("the program is not built");
        writeHive(profileHive(stringValue("ODBCNAME", "NoSuchSource")));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZENTOR_REGISTRY_FILE"), m_hive);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(program,
                    {QStringLiteral("-platform"), QStringLiteral("nosuchplatform"), QStringLiteral("-reverse")});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(5000);
        const QByteArray output = child.readAll();
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(!ended, output.constData());
        QVERIFY2(!output.contains("nosuchplatform"), output.constData());
    }

    void windowGoesBeforeConnection()
    {
        Zentor program;
        program.start();
        QVERIFY(program.ZentorMain);
        QStringList order;
        QObject::connect(program.ZentorMain.get(), &QObject::destroyed, [&] {
            order << QStringLiteral("window");
            QVERIFY(program.LibDM && program.LibDM->LibDB.isConnected());
        });
        QObject::connect(program.LibDM.get(), &QObject::destroyed, [&] { order << QStringLiteral("data module"); });
        program.finish();
        QCOMPARE(order, QStringList({"window", "data module"}));
        QCOMPARE(Database::find(QStringLiteral("LibDB")), nullptr);
    }
};

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestStartup>(argc, argv);
}
#include "tst_startup.moc"
