#include "support/testdb.h"

#include "common/zentorerror.h"
#include "platform/database.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>
#include <QDateTime>
#include <cstdlib>
#include <stdexcept>

namespace TestDb {
namespace {

struct State {
    std::unique_ptr<QTemporaryDir> dir;
    QString iniPath;
    QString iniText;
    bool ready = false;
};

State &state()
{
    static State s;
    return s;
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

QString sqliteSection(const QString &dsnName)
{
    return QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=10000\n\n").arg(dsnName, sqliteFile());
}

QString pgSection(const QString &dsnName)
{
    return QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=%2\nPort=%3\nDatabase=%4\n"
                          "UseServerSidePrepare=1\n\n")
        .arg(dsnName, env("ZENTOR_TEST_PG_HOST"), env("ZENTOR_TEST_PG_PORT"), env("ZENTOR_TEST_PG_DATABASE"));
}

void writeIni()
{
    QFile f(state().iniPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(state().iniPath));
    f.write(state().iniText.toUtf8());
}
} // namespace

bool postgresAvailable()
{
    return !env("ZENTOR_TEST_PG_PORT").isEmpty() && !env("ZENTOR_TEST_PG_DATABASE").isEmpty();
}

void setUp()
{
    State &s = state();
    if (s.ready)
        return;
    s.dir = std::make_unique<QTemporaryDir>();
    if (!s.dir->isValid())
        qFatal("no temporary folder");
    QFile::setPermissions(s.dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    s.iniPath = s.dir->filePath(QStringLiteral("odbc.ini"));
    s.iniText = sqliteSection(QStringLiteral("ZentorTestSQLite"));
    if (postgresAvailable())
        s.iniText += pgSection(QStringLiteral("ZentorTestPG"));
    else if (env("ZENTOR_REQUIRE_PG") == QLatin1String("1"))
        qFatal("ZENTOR_REQUIRE_PG=1 but the PostgreSQL test server settings are not in the environment");
    writeIni();
    qputenv("ODBCINI", s.iniPath.toLocal8Bit());
    s.ready = true;
}

QString tempDir()
{
    setUp();
    return state().dir->path();
}

QString sqliteFile()
{
    return state().dir->filePath(QStringLiteral("fixture.db"));
}

void addDataSource(const QString &dsnName, Backend b)
{
    setUp();
    state().iniText += b == Backend::SQLite ? sqliteSection(dsnName) : pgSection(dsnName);
    writeIni();
}

void addSteppingSqliteDataSource(const QString &dsnName)
{
    setUp();
    state().iniText +=
        QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=10000\nStepAPI=1\n\n").arg(dsnName, sqliteFile());
    writeIni();
}

void addPostgresDataSource(const QString &dsnName, quint16 port)
{
    setUp();
    state().iniText += QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%2\nDatabase=%3\n\n")
                           .arg(dsnName)
                           .arg(port)
                           .arg(env("ZENTOR_TEST_PG_DATABASE"));
    writeIni();
}

QList<Backend> backends()
{
    setUp();
    QList<Backend> list{Backend::SQLite};
    if (postgresAvailable())
        list << Backend::PostgreSQL;
    return list;
}

QString name(Backend b)
{
    return b == Backend::SQLite ? QStringLiteral("sqlite") : QStringLiteral("postgres");
}

QString dsn(Backend b)
{
    return b == Backend::SQLite ? QStringLiteral("ZentorTestSQLite") : QStringLiteral("ZentorTestPG");
}

QString user(Backend b)
{
    return b == Backend::SQLite ? QString() : env("ZENTOR_TEST_PG_USER");
}

QString password(Backend b)
{
    return b == Backend::SQLite ? QString() : env("ZENTOR_TEST_PG_PASSWORD");
}

QSqlDatabase admin(Backend b)
{
    setUp();
    const QString conn = QStringLiteral("testdb-admin-") + name(b);
    if (QSqlDatabase::contains(conn)) {
        QSqlDatabase db = QSqlDatabase::database(conn);
        if (db.isOpen())
            return db;
    }
    QSqlDatabase db = QSqlDatabase::contains(conn) ? QSqlDatabase::database(conn, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QODBC"), conn);
    db.setDatabaseName(Database::qtDatabaseName(Database::connectionString(dsn(b), user(b), password(b))));
    if (!db.open())
        qFatal("admin connection to %s failed: %s", qPrintable(name(b)), qPrintable(db.lastError().text()));
    return db;
}

void exec(Backend b, const QString &statement)
{
    QSqlQuery q(admin(b));
    if (!q.exec(statement))
        throw std::runtime_error(QStringLiteral("fixture statement failed on %1: %2\n%3")
                                     .arg(name(b), q.lastError().text(), statement)
                                     .toStdString());
}

void exec(Backend b, const QStringList &statements)
{
    for (const QString &s : statements)
        exec(b, s);
}

QStringList rows(Backend b, const QString &sql)
{
    QSqlQuery q(admin(b));
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.exec(sql))
        throw std::runtime_error(QStringLiteral("fixture query failed on %1: %2\n%3")
                                     .arg(name(b), q.lastError().text(), sql)
                                     .toStdString());
    QStringList out;
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            if (v.isNull())
                cols << QStringLiteral("<null>");
            else if (v.typeId() == QMetaType::QDateTime)
                cols << v.toDateTime().toString(Qt::ISODate);
            else if (v.typeId() == QMetaType::QDate)
                cols << v.toDate().toString(Qt::ISODate);
            else
                cols << v.toString();
        }
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

QStringList storedRows(Backend b, const QString &recordColumns, const QString &copyColumns)
{
    QStringList all =
        TestDb::rows(b, QStringLiteral("select %1 from lib_bianma order by bm_code").arg(recordColumns))
        + TestDb::rows(b, QStringLiteral("select %1 from lib_tiaoma order by tm_barcode").arg(copyColumns));
    for (QString &row : all)
        row.replace(QStringLiteral("T00:00:00"), QString());
    return all;
}

void addBackendRows()
{
    QTest::addColumn<Backend>("backend");
    for (Backend b : backends())
        QTest::newRow(qPrintable(name(b))) << b;
}

Kinds kinds(Backend b)
{
    if (b == Backend::SQLite)
        return {QStringLiteral("integer"), QStringLiteral("varchar(200)"), QStringLiteral("char(9)"),
                QStringLiteral("char(1)"), QStringLiteral("char(20)"), QStringLiteral("datetime"),
                QStringLiteral("datetime")};
    return {QStringLiteral("integer"), QStringLiteral("varchar(200)"), QStringLiteral("char(9)"),
            QStringLiteral("char(1)"), QStringLiteral("char(20)"), QStringLiteral("timestamp"),
            QStringLiteral("date")};
}

void dropTables(Backend b, const QStringList &extra)
{
    QStringList tables{QStringLiteral("lib_tiaoma"), QStringLiteral("lib_bianma"), QStringLiteral("lib_cunfang")};
    tables << extra;
    for (const QString &t : tables)
        exec(b, QStringLiteral("drop table if exists %1").arg(t));
}

void createCatalogue(Backend b, bool withYyDate)
{
    dropTables(b);
    const Kinds k = kinds(b);
    exec(b, QStringLiteral("create table lib_bianma (bm_code %1, bm_name %2, bm_bookid %2, bm_bookno %2, "
                           "bm_author %2, bm_date %3)")
                .arg(k.integer, k.text, k.dateTime));
    exec(b, QStringLiteral("create table lib_cunfang (cf_id %1, cf_place %2)").arg(k.integer, k.fixed20));
    exec(b, QStringLiteral("create table lib_tiaoma (tm_code %1, tm_barcode %2, tm_mark %3, tm_place %1, "
                           "tm_logdate %4, tm_initdate %5%6)")
                .arg(k.integer, k.fixed9, k.fixed1, k.dateTime, k.date,
                     withYyDate ? QStringLiteral(", tm_yydate ") + k.dateTime : QString()));
}

std::unique_ptr<Database> openLibDb(Backend b)
{
    auto db = std::make_unique<Database>(QStringLiteral("LibDB"));
    db->setAliasName(dsn(b));
    db->setLogin(user(b), password(b));
    db->open();
    return db;
}

QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ZentorError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace TestDb
