#include "catalogue/journalschema.h"

#include "catalogue/correcteddates.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/query.h"

#include <QHash>
#include <QSet>

namespace JournalSchema {
namespace {

struct TableNeed {
    const char *name;
    QStringList columns;
};

// What the program reads and writes, by table.
const QList<TableNeed> &tableNeeds()
{
    static const QList<TableNeed> needs{
        {"zentor_journal_entry",
         QStringList{QStringLiteral("id"), QStringLiteral("entry_uid"), QStringLiteral("at_utc"),
                     QStringLiteral("computer"), QStringLiteral("os_user"), QStringLiteral("data_source"),
                     QStringLiteral("book_code"), QStringLiteral("barcode"), QStringLiteral("title"),
                     QStringLiteral("kind"), QStringLiteral("new_date")}
             + CorrectedDates::journalChoiceFields()
             + QStringList{QStringLiteral("all_copies"), QStringLiteral("undoes"), QStringLiteral("undone_by"),
                           QStringLiteral("catalogue_step"), QStringLiteral("copy_step"),
                           QStringLiteral("old_catalogue_date"), QStringLiteral("new_catalogue_date"),
                           QStringLiteral("catalogue_left_alone"), QStringLiteral("copy_rows"),
                           QStringLiteral("left_alone_rows"), QStringLiteral("message"), QStringLiteral("batch_uid"),
                           QStringLiteral("db_login"), QStringLiteral("desk_at_utc"), QStringLiteral("rows_added"),
                           QStringLiteral("sealed_rows"), QStringLiteral("open_token"),
                           QStringLiteral("outcome_recorded")}},
        {"zentor_journal_row", QStringList{QStringLiteral("entry_id"), QStringLiteral("seq"), QStringLiteral("barcode")}
                                   + CorrectedDates::journalRowFields() + QStringList{QStringLiteral("fate")}},
        {"zentor_journal_version", {QStringLiteral("version")}},
    };
    return needs;
}

// One row per column of a journal table (routine: empty) and per routine
// (column empty, routine set) the database holds.
QString inspection(Database::Engine engine)
{
    switch (engine) {
    case Database::Engine::SQLite:
        return QStringLiteral("select m.name as t, p.name as c, '' as r from sqlite_master m join "
                              "pragma_table_info(m.name) p where m.type='table' and m.name like 'zentor%'");
    case Database::Engine::PostgreSQL:
        // As the connection's search path finds them, whatever this login may do with them.
        return QStringLiteral("select c.relname as t, a.attname as c, '' as r from pg_class c join pg_attribute a on "
                              "a.attrelid=c.oid and a.attnum>0 and not a.attisdropped where c.relkind in ('r','p') and "
                              "c.relname like 'zentor%' and pg_table_is_visible(c.oid) "
                              "union all select '', '', p.proname from pg_proc p where p.proname like 'zentor%' and "
                              "pg_function_is_visible(p.oid)");
    case Database::Engine::MariaDB:
        return QStringLiteral("select table_name as t, column_name as c, '' as r from information_schema.columns "
                              "where table_schema=database() and table_name like 'zentor%' "
                              "union all select '', '', routine_name from information_schema.routines where "
                              "routine_schema=database() and routine_name like 'zentor%'");
    case Database::Engine::SqlServer:
        return QStringLiteral("select t.name as t, c.name as c, '' as r from sys.tables t join sys.columns c on "
                              "c.object_id=t.object_id where t.name like 'zentor%' "
                              "union all select '', '', name from sys.procedures where name like 'zentor%'");
    case Database::Engine::Other:
        break;
    }
    return {};
}

Engine engineOf(Database::Engine e)
{
    switch (e) {
    case Database::Engine::PostgreSQL:
        return Engine::PostgreSQL;
    case Database::Engine::MariaDB:
        return Engine::MariaDB;
    case Database::Engine::SqlServer:
        return Engine::SqlServer;
    default:
        return Engine::SQLite;
    }
}

} // namespace

QStringList Routines(Engine engine)
{
    if (engine == Engine::SQLite)
        return {};
    return {QStringLiteral("zentor_journal_add"), QStringLiteral("zentor_journal_add_rows"),
            QStringLiteral("zentor_journal_set_step"), QStringLiteral("zentor_journal_set_outcome"),
            QStringLiteral("zentor_journal_set_undone")};
}

State Inspect(const QString &databaseName)
{
    Database *db = Database::find(databaseName);
    if (!db)
        throw ZentorError(QStringLiteral("数据库连接 %1 没有打开").arg(databaseName), ZentorError::Kind::Database);
    State s;
    QHash<QString, QSet<QString>> columns;
    QSet<QString> routines;
    const QString sql = inspection(db->engine());
    if (sql.isEmpty()) {
        // An engine we don't know: its tables as the driver lists them.
        for (const QString &t : db->connection().tables())
            columns[t.toLower()];
    } else {
        Query q(QStringLiteral("qrJournalSchema"), databaseName);
        q.setSql({sql});
        for (q.open(); !q.eof(); q.next()) {
            const QString t = q.fieldText(QStringLiteral("t")).trimmed().toLower();
            const QString r = q.fieldText(QStringLiteral("r")).trimmed().toLower();
            if (!r.isEmpty())
                routines.insert(r);
            else if (!t.isEmpty())
                columns[t].insert(q.fieldText(QStringLiteral("c")).trimmed().toLower());
        }
        q.close();
    }
    const Engine engine = engineOf(db->engine());
    const QStringList needed = Routines(engine);
    for (const TableNeed &t : tableNeeds())
        s.any = s.any || columns.contains(QLatin1String(t.name));
    for (const QString &r : needed)
        s.any = s.any || routines.contains(r);
    if (!s.any)
        return s;

    if (!columns.contains(QStringLiteral("zentor_journal_version"))) {
        s.version = 1;
    } else {
        Query q(QStringLiteral("qrJournalSchema"), databaseName);
        q.setSql({QStringLiteral("select max(version) as v from zentor_journal_version")});
        try {
            q.open();
            s.version = q.eof() ? 0 : q.fieldValue(QStringLiteral("v")).toInt();
            q.close();
        } catch (const ZentorError &) {
            q.close();
            s.version = 0;
        }
    }
    for (const TableNeed &t : tableNeeds()) {
        const auto found = columns.constFind(QLatin1String(t.name));
        if (found == columns.cend()) {
            s.missing << QLatin1String(t.name);
            continue;
        }
        for (const QString &c : t.columns)
            if (!found->contains(c))
                s.missing << QLatin1String(t.name) + QLatin1Char('.') + c;
    }
    bool later = false;
    for (const QString &r : needed) {
        if (!routines.contains(r))
            s.missing << r + QStringLiteral("()");
        else
            later = true;
    }
    // Version 1's objects: the two tables with their first columns.
    const QStringList laterColumns{QStringLiteral("db_login"),   QStringLiteral("desk_at_utc"),
                                   QStringLiteral("rows_added"), QStringLiteral("sealed_rows"),
                                   QStringLiteral("open_token"), QStringLiteral("outcome_recorded")};
    const QSet<QString> entryColumns = columns.value(QStringLiteral("zentor_journal_entry"));
    for (const QString &c : laterColumns)
        later = later || entryColumns.contains(c);
    later = later || columns.contains(QStringLiteral("zentor_journal_version"));
    bool firstWhole = columns.contains(QStringLiteral("zentor_journal_entry"))
                      && columns.contains(QStringLiteral("zentor_journal_row"));
    for (const QString &m : std::as_const(s.missing)) {
        const QString column = m.section(QLatin1Char('.'), 1);
        if (m.startsWith(QLatin1String("zentor_journal_row.")))
            firstWhole = false;
        if (m.startsWith(QLatin1String("zentor_journal_entry.")) && !laterColumns.contains(column)
            && column != QLatin1String("batch_uid"))
            firstWhole = false;
    }
    s.olderWhole = s.version == 1 && firstWhole && !later;
    return s;
}

QString State::problem() const
{
    if (!any || complete())
        return {};
    if (version > Current)
        return QStringLiteral("数据库中的共享修改记录是第%1版，本程序只认得到第%2版：请先更新本程序，"
                              "在此之前不写入任何修改。")
            .arg(version)
            .arg(Current);
    QString what;
    if (olderWhole)
        what = QStringLiteral("数据库中的共享修改记录是旧的第1版，需要升级到第%1版").arg(Current);
    else
        what = QStringLiteral("数据库中的共享修改记录不完整，缺少（或本程序的数据库用户看不到）：%1")
                   .arg(missing.isEmpty() ? QStringLiteral("zentor_journal_version 中的版本号")
                                          : missing.join(QStringLiteral("、")));
    return what
           + QStringLiteral("。在补齐之前不写入任何修改（也不改写到本机的修改记录中）。"
                            "请管理员运行 zentor-admin journal setup（docs/database-rights.md）。");
}

QString State::problemInEnglish() const
{
    if (!any || complete())
        return {};
    if (version > Current)
        return QStringLiteral("the shared journal is version %1; this program knows versions up to %2")
            .arg(version)
            .arg(Current);
    if (olderWhole)
        return QStringLiteral("the shared journal is version 1 and needs upgrading to version %1 "
                              "('zentor-admin journal setup')")
            .arg(Current);
    return QStringLiteral("the shared journal is incomplete; missing: %1").arg(missing.join(QStringLiteral(", ")));
}

QList<QStringList> Statements(const QString &script)
{
    QList<QStringList> statements;
    QStringList lines;
    QString delimiter = QStringLiteral(";");
    bool inBody = false;
    const QStringList all = script.split(QLatin1Char('\n'));
    // A script of "go" batches (SQL Server's) is cut there only: a
    // procedure's statements end with ";" within its batch.
    for (const QString &line : all)
        if (line.trimmed().compare(QLatin1String("go"), Qt::CaseInsensitive) == 0)
            delimiter.clear();
    for (const QString &line : all) {
        const QString trimmed = line.trimmed();
        if (!inBody && (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--"))))
            continue;
        if (!inBody && trimmed.startsWith(QLatin1String("delimiter "), Qt::CaseInsensitive)) {
            delimiter = trimmed.mid(10).trimmed();
            continue;
        }
        if (!inBody && trimmed.compare(QLatin1String("go"), Qt::CaseInsensitive) == 0) {
            if (!lines.isEmpty())
                statements << lines;
            lines.clear();
            continue;
        }
        QString kept = line;
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        lines << kept;
        if (line.count(QLatin1String("$$")) % 2 == 1)
            inBody = !inBody;
        if (!inBody && !delimiter.isEmpty() && trimmed.endsWith(delimiter)) {
            lines.last().chop(delimiter.size());
            statements << lines;
            lines.clear();
        }
    }
    if (!lines.isEmpty())
        statements << lines;
    return statements;
}

QStringList UpgradeScripts(const QString &engine, int fromVersion)
{
    QStringList out;
    if (fromVersion < 1)
        out << QStringLiteral("journal-%1.sql").arg(engine);
    if (fromVersion < 2)
        out << QStringLiteral("journal-%1-2.sql").arg(engine);
    return out;
}

} // namespace JournalSchema
