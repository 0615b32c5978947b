// zentor-admin check: what a correction needs at this desk, for the user who
// runs it: the connection, the journal, a barcode's record, the tables,
// their columns and the rights on them.

#include "admin/admin.h"

#include "catalogue/lookupsession.h"
#include "catalogue/copylist.h"
#include "catalogue/journal.h"
#include "catalogue/journalschema.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/connectionprofile.h"
#include "platform/database.h"
#include "platform/libdb.h"
#include "platform/odbcinfo.h"
#include "platform/query.h"

#include <QElapsedTimer>
#include <QSqlField>
#include <QSqlRecord>

#include "platform/odbcapi.h"

namespace Admin {
namespace {

// ---- check ------------------------------------------------------------------

// The columns the program reads or writes, and what it accepts of them.
enum class Need { Number, Text, Character, Date, Any };

// One column to look for. The name is a bare pointer and isn't copied, so the text it points to
// must last as long as the static list in tables().
struct ColumnUse {
    const char *name;
    Need need;
};

// One table the program uses. `written` decides which rights check() asks for: SELECT in either
// case, UPDATE as well when it is true.
struct TableUse {
    const char *name;
    QList<ColumnUse> columns;
    bool written; // the update statements write it
};

// Takes the SQL type number of a column, as checkTable() reads it from the driver. Kinds that
// aren't listed, SQL_BIT among them, are no numbers here.
bool isNumberKind(int t)
{
    switch (t) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return true;
    default:
        return false;
    }
}

// Tells whether a column of SQL type t will do for `need`. A DECIMAL column, for example, passes
// as Number and as Text but not as Character or Date. needName() puts the same rules into words,
// so a kind accepted here must be named there too.
bool accepts(Need need, int t)
{
    switch (need) {
    case Need::Number:
        // Record keys: compared between tables and written into statements
        // as plain numbers; a character column holding digits does as well.
        return isNumberKind(t) || CopyList::isCharacterKind(t);
    case Need::Text:
        return CopyList::isCharacterKind(t) || isNumberKind(t) || CopyList::isDateKind(t);
    case Need::Character:
        return CopyList::isCharacterKind(t);
    case Need::Date:
        return CopyList::isDateKind(t);
    case Need::Any:
        return true;
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Need gets no case.
    return false;
}

// The wording for checkTable()'s messages: "the program needs ..." followed by this text.
QString needName(Need need)
{
    switch (need) {
    case Need::Number:
        return QStringLiteral("a number or String");
    case Need::Text:
        return QStringLiteral("String, a number or a date");
    case Need::Character:
        return QStringLiteral("String");
    case Need::Date:
        return QStringLiteral("Date, Time or DateTime");
    case Need::Any:
        break;
    }
    return QStringLiteral("any kind");
}

// The corrected dates of `level`: those the copy grid shows in its order,
// then the others.
QList<ColumnUse> dateColumns(DateLevel level)
{
    QList<ColumnUse> out;
    for (int date : CorrectedDates::GridDate)
        if (CorrectedDates::date(date).level == level)
            out.append({CorrectedDates::date(date).column, Need::Date});
    // The second pass adds the dates without a grid column. Those with one came from GridDate
    // above, so a date isn't listed twice as long as GridDate and gridColumn agree.
    for (const CorrectedDate &d : CorrectedDates::All)
        if (d.level == level && d.gridColumn < 0)
            out.append({d.column, Need::Date});
    return out;
}

// The one list behind both halves of the check: checkTable() compares names and kinds with it, and
// the rights check takes the columns needing UPDATE from it. It is built on the first call and
// then kept. A column the program starts to use must be added here, or the check will report ok
// without it.
const QList<TableUse> &tables()
{
    static const QList<TableUse> t{
        {"lib_bianma",
         QList<ColumnUse>{{"bm_code", Need::Number},
                          {"bm_name", Need::Text},
                          {"bm_bookid", Need::Text},
                          {"bm_bookno", Need::Text},
                          {"bm_author", Need::Text}}
             + dateColumns(DateLevel::Record),
         true},
        {"lib_tiaoma",
         QList<ColumnUse>{{"tm_code", Need::Number},
                          {"tm_barcode", Need::Character},
                          {"tm_mark", Need::Character},
                          {"tm_place", Need::Number}}
             + dateColumns(DateLevel::Copy) + QList<ColumnUse>{{"tm_yydate", Need::Any}},
         true},
        {"lib_cunfang", {{"cf_id", Need::Number}, {"cf_place", Need::Character}}, false},
    };
    return t;
}

// The table's problems: missing, missing columns, kinds the program refuses.
QStringList checkTable(const TableUse &table)
{
    Query q(QStringLiteral("check"), QStringLiteral("LibDB"));
    // The condition is false for any row, so the query brings back the description of the columns
    // and no data, however large the table is.
    q.setSql({QStringLiteral("select * from %1 where 1=0").arg(QLatin1String(table.name))});
    QSqlRecord rec;
    try {
        q.open();
        rec = q.record();
        q.close();
    } catch (const ZentorError &e) {
        // A table that can't be read gives one problem, not one for each of its columns, as
        // check() adds up the length of the list returned.
        return {QStringLiteral("can't be read: %1").arg(e.message().simplified())};
    }
    QStringList problems;
    for (const ColumnUse &c : table.columns) {
        // indexOf() ignores case, so a server that reports BM_CODE still matches bm_code.
        const int i = rec.indexOf(QLatin1String(c.name));
        if (i < 0) {
            problems << QStringLiteral("column %1 is missing").arg(QLatin1String(c.name));
            continue;
        }
        // typeID() is the driver's own type number, which over ODBC is one of the SQL_ constants
        // accepts() compares with. The Qt type of the field would not tell these kinds apart.
        const int kind = rec.field(i).typeID();
        if (!accepts(c.need, kind)) {
            problems << QStringLiteral("column %1 is %2, the program needs %3")
                            .arg(QLatin1String(c.name), CopyList::kindName(kind), needName(c.need));
        }
    }
    return problems;
}

// Prints the record the session holds, so it must follow a find() that returned true. The captions
// stand in the order of cat.labels; a label added to LookupSession needs its caption at the same
// position.
void printRecord(LookupSession &cat)
{
    static const QString captions[LookupSession::LabelCount] = {QStringLiteral("题名："), QStringLiteral("ISBN："),
                                                                QStringLiteral("索书号："), QStringLiteral("著者："),
                                                                QStringLiteral("编目日期：")};
    for (int i = 0; i < LookupSession::LabelCount; ++i)
        out() << "  " << captions[i] << cat.labels[i] << "\n";
    CopyList *copies = cat.copies();
    // The copies arrive in portions, and rowCount() counts what has been fetched so far. Without
    // this loop the count in the heading and the rows below it could stop at the first portion.
    while (copies->canFetchMore())
        copies->fetchMore();
    static const std::array<QString, CopyList::ColumnCount> titles = CopyList::titles();
    out() << "  复本信息 (" << copies->rowCount() << "):\n  "
          << QStringList(std::begin(titles), std::end(titles)).join(QLatin1Char('\t')) << "\n";
    for (int r = 0; r < copies->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < CopyList::ColumnCount; ++c)
            cells << copies->cellText(r, c).trimmed(); // blanks that fill a fixed-width column show as nothing
        out() << "  " << cells.join(QLatin1Char('\t')) << "\n";
    }
}

// The journal corrections go into, as a correction needs it: the shared one
// when the connected database holds it, else this user's file; 1 when it
// fails.
int checkJournal(bool connected)
{
    // `path` is also the name printed in the result line. It starts as this user's file and is
    // replaced once a shared journal is found, so a failure is reported against the journal that
    // was tried.
    QString path = Journal::defaultPath();
    try {
        // Without a connection there is nothing to inspect; an empty State stands for "no shared
        // journal" and leads to this user's file.
        const JournalSchema::State state =
            connected ? JournalSchema::Inspect(QStringLiteral("LibDB")) : JournalSchema::State{};
        if (state.any) {
            // Part of a journal is no journal: no desk may fall back on its
            // own file while others write the database's.
            path = QStringLiteral("shared, in the library database (zentor_journal_entry, zentor_journal_row)");
            // Thrown to the handler below, so an incomplete journal is reported and counted in the
            // same way as one that fails its check.
            if (!state.complete())
                throw ZentorError(state.problemInEnglish()
                                  + QStringLiteral("; no correction is written until 'zentor-admin journal setup' "
                                                   "has made it whole"));
            SharedJournal shared(QStringLiteral("LibDB"), state);
            shared.check();
        } else {
            LocalJournal journal(path);
            journal.check();
        }
    } catch (const ZentorError &e) {
        // Standard output is flushed before anything goes to standard error: the two streams have
        // separate buffers, and on a terminal the reason would otherwise appear ahead of the line
        // it explains.
        out() << "journal:     " << path << ": FAILED\n";
        out().flush();
        // The journal's own words name the package when the driver is missing.
        err() << "zentor-admin: " << e.message() << "\n";
        err().flush();
        return 1;
    }
    out() << "journal:     " << path << ": ok\n";
    out().flush();
    return 0;
}

// Works through the steps in a fixed order and adds up `problems`: the journal counts one, the
// barcode one, checkTable() one for each entry it lists, and the rights one for each that is
// missing. An unreadable profile ends the run at once; a failed connection ends it after the
// journal of this desk has been checked.
int check(const Invocation &call)
{
    const QStringList words = call.positional();
    if (words.size() > 1)
        return usage(QStringLiteral("check takes at most one barcode"));
    const bool haveBarcode = !words.isEmpty();
    // Empty when no word was given; haveBarcode is what decides whether a lookup is made.
    const QString barcode = words.value(0);
    QString why;
    if (!profileFileReadable(&why))
        return fail(why);

    // The program's own steps: the fallback first, the profile read just
    // before connecting.
    Database db(QStringLiteral("LibDB"));
    ConfigureLibDbFallback(db);
    // A profile that can't be read is reported as such, naming the value,
    // before anything connects.
    {
        // The profile is loaded once just to see whether it can be. The values are dropped at the
        // end of the block, and the connection reads them again through beforeConnect. failedValue
        // lets describe() name the value at fault.
        ConnectionProfile probe;
        QString failedValue;
        try {
            ConnectionProfile::load(probe, &failedValue);
        } catch (const ZentorError &e) {
            return fail(describe(e, failedValue));
        }
    }
    bool fromProfile = false;
    // The hook runs inside db.open() and sets fromProfile through the reference, so that variable
    // means something only after open() has been called. Both reports below read it after that.
    db.beforeConnect = [&] {
        fromProfile = ConfigureLibDbFromProfile(db);
    };

    out() << "profile:     " << profileLocation() << "\n";
    out().flush();
    // Every correction is journaled first: without a journal this user can
    // open and write, the window refuses to correct. Its words as the window
    // gives them.
    QElapsedTimer timer;
    timer.start();
    try {
        db.open();
    } catch (const ZentorError &e) {
        // Errors of another kind, such as those of the profile read by the hook, say nothing about
        // the server, so they end the run without the connection report.
        if (e.kind() != ZentorError::Kind::Database)
            return fail(describe(e));
        // The lines of a run that connects, in the same order: the
        // connection's, the journal's (this desk's file, without the
        // database), and the result.
        out() << "data source: " << db.aliasName()
              << (fromProfile ? QString() : QStringLiteral(" (no profile: the build's fallback)")) << "\n"
              << "user:        " << db.userName() << "\n";
        // No value means that the driver manager doesn't know the data source. That case gets its
        // own message further down.
        const std::optional<QString> driver = OdbcInfo::dataSourceDriver(db.aliasName());
        out() << "driver:      " << (driver ? *driver : QStringLiteral("(no such data source)")) << "\n";
        out() << "connect:     FAILED after " << timer.elapsed() << " ms\n";
        out().flush();
        // The diagnostics give the SQLSTATE and the native code of the failed connection, one line
        // each with line breaks folded. The message of the exception is used when there are none.
        const QList<OdbcInfo::Diagnostic> diags = OdbcInfo::connectDiagnostics(db);
        if (diags.isEmpty()) {
            err() << "zentor-admin: database: " << e.message() << "\n";
        } else {
            for (const OdbcInfo::Diagnostic &d : diags) {
                err() << "zentor-admin: database: SQLSTATE " << d.sqlState << " (native " << d.nativeCode
                      << "): " << QString(d.message).replace(QLatin1Char('\n'), QLatin1String(" ")).simplified()
                      << "\n";
            }
        }
        if (!driver) {
            err() << "zentor-admin: unknown data source '" << db.aliasName()
                  << "': the ODBC driver manager has no such data source\n";
        }
        err().flush();
        // The failed connection counts as one problem, and this user's journal file may add
        // another: the result is 1 or 2 problems. Tables and rights can't be asked about, so the
        // run ends here.
        const int problems = 1 + checkJournal(false);
        out() << "result:      " << QStringLiteral("%1 problem(s)").arg(problems) << "\n";
        out().flush();
        return Failure;
    }
    const qint64 connectMs = timer.elapsed();
    const OdbcInfo::ServerInfo server = OdbcInfo::serverInfo(db);
    out() << "data source: " << db.aliasName()
          << (fromProfile ? QString() : QStringLiteral(" (no profile: the build's fallback)")) << "\n"
          << "user:        " << db.userName() << "\n"
          << "driver:      " << OdbcInfo::dataSourceDriver(db.aliasName()).value_or(QString()) << " ("
          << server.driverName << " " << server.driverVersion << ")\n"
          << "connect:     ok in " << connectMs << " ms\n"
          << "server:      " << server.dbmsName << " " << server.dbmsVersion << "\n";
    out().flush();

    // Where corrections are journaled: the database holds the shared
    // journal, or this user's file takes them.
    int problems = checkJournal(true);
    if (haveBarcode) {
        LookupSession cat(QStringLiteral("LibDB"));
        try {
            // A barcode that no copy carries and a lookup that fails both count as a problem, but
            // neither stops the check of the tables and the rights.
            if (cat.find(barcode)) {
                out() << "barcode " << TrimText(barcode) << ":\n";
                printRecord(cat);
            } else {
                out() << "barcode " << TrimText(barcode) << ": no copy carries it\n";
                ++problems;
            }
        } catch (const ZentorError &e) {
            out() << "barcode " << TrimText(barcode) << ": lookup FAILED: " << e.message() << "\n";
            ++problems;
        }
    }

    out() << "tables:\n";
    for (const TableUse &t : tables()) {
        const QStringList found = checkTable(t);
        // Two missing columns and one of a refused kind add 3.
        problems += int(found.size());
        out() << "  " << QLatin1String(t.name) << ": "
              << (found.isEmpty() ? QStringLiteral("ok") : found.join(QLatin1String("; "))) << "\n";
    }

    // The name the server reports for the session is preferred to the one in the profile, which
    // serves when the server gives none. The privileges below are looked up under this name.
    const QString user = server.userName.isEmpty() ? db.userName() : server.userName;
    out() << "rights of " << (user.isEmpty() ? QStringLiteral("(no user name)") : user) << ":\n";
    for (const TableUse &t : tables()) {
        const std::optional<QStringList> held = OdbcInfo::tablePrivileges(db, QLatin1String(t.name), user);
        out() << "  " << QLatin1String(t.name) << ": ";
        // No value means that the driver can't list privileges, which isn't counted as a problem.
        // An empty list is different: it says that nothing is granted, and SELECT is then missing.
        if (!held) {
            out() << "can't tell (the driver lists no privileges)\n";
            continue;
        }
        QStringList missing;
        if (!held->contains(QLatin1String("SELECT")))
            missing << QStringLiteral("SELECT");
        // UPDATE of the whole table, or of each date column the update
        // statements name (docs/database-rights.md gives no more).
        if (t.written && !held->contains(QLatin1String("UPDATE"))) {
            QStringList columns;
            for (const ColumnUse &c : t.columns)
                if (c.need == Need::Date)
                    columns << QLatin1String(c.name);
            // tm_yydate is listed as Need::Any, so the loop above passes it over and it has to be
            // added by name. Duplicates are then removed in case it also came in as a corrected
            // date.
            if (QLatin1String(t.name) == QLatin1String("lib_tiaoma"))
                columns << QStringLiteral("tm_yydate");
            columns.removeDuplicates();
            QStringList notWritable;
            for (const QString &c : std::as_const(columns)) {
                const std::optional<QStringList> onColumn =
                    OdbcInfo::columnPrivileges(db, QLatin1String(t.name), c, user);
                // A column whose privileges can't be listed is treated as not writable, although
                // the table's own could be read.
                if (!onColumn || !onColumn->contains(QLatin1String("UPDATE")))
                    notWritable << c;
            }
            // If the right is missing on all the columns, the message says "UPDATE"; if on some,
            // it names them, as in "UPDATE of a, b". Either way it adds one entry to `missing`,
            // and so one problem.
            if (!notWritable.isEmpty())
                missing << (notWritable.size() == columns.size()
                                ? QStringLiteral("UPDATE")
                                : QStringLiteral("UPDATE of %1").arg(notWritable.join(QLatin1String(", "))));
        }
        problems += int(missing.size());
        out() << (missing.isEmpty() ? QStringLiteral("ok")
                                    : QStringLiteral("missing %1 (not granted to %2 or PUBLIC)")
                                          .arg(missing.join(QLatin1String(", ")), user))
              << "\n";
    }
    db.close();
    out() << "result:      " << (problems == 0 ? QStringLiteral("ok") : QStringLiteral("%1 problem(s)").arg(problems))
          << "\n";
    out().flush();
    return problems == 0 ? Success : Failure;
}

} // namespace

// The command has no options, and its barcode may be left out. check() itself refuses a second
// word.
QList<Command> checkCommands()
{
    return {
        {{QStringLiteral("check")},
         {{QStringLiteral("[BARCODE]")}},
         {},
         QStringLiteral(
             "Check what a correction needs at this desk, for the user who runs it. Connect as the program does "
             "and report the data source, the driver, and either the database engine's own message and SQLSTATE or "
             "the server's name and version. Then the journal of corrections the program would use, in the words "
             "the window would use: the shared one when the database holds its tables (that this login may read "
             "them, add entries and record outcomes), else this user's file (that it opens, Qt's SQLite driver "
             "present and its folder writable, is not damaged and can be written; also when the database can't be "
             "reached). With a barcode, look it up and print the record and its copies as the window shows them. "
             "Then check that the tables and columns the program uses exist with kinds it accepts, and which rights "
             "are missing when the driver can tell. The last line is the result: \"result: ok\" means that this "
             "user can correct and undo a date here."),
         check},
    };
}

} // namespace Admin
