// zentor-admin journal list, undo, setup and push: the journal of
// corrections the program uses, listed and taken back as the history window
// does; the journal shared by every desk set up in the library database, and
// a desk's own history copied into it.

#include "admin/admin.h"

#include "catalogue/batch.h"
#include "catalogue/correctionlog.h"
#include "catalogue/takebackrunner.h"
#include "catalogue/journal.h"
#include "catalogue/journalexport.h"
#include "catalogue/journalschema.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/odbcinfo.h"
#include "platform/query.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace Admin {
namespace {

// The journal file the command names with --file, else this user's; empty
// when --file names none.
QString journalFile(const Invocation &call, bool *given)
{
    *given = call.isSet(QStringLiteral("file"));
    // An option given with an empty value comes back as an empty path, not as the default. The
    // callers refuse it, so a mistyped --file never turns into a command on this user's own
    // journal.
    return *given ? call.value(QStringLiteral("file")) : Journal::defaultPath();
}

// Lists in one of two ways: as text, from one list() call through the shared stream, or as CSV,
// streamed straight to standard output. Both use the same four conditions, so a condition added to
// the filter must be copied into the export's options too.
int journalList(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("journal list: unknown argument '%1'").arg(call.positional().first()));
    bool fileGiven = false;
    const QString path = journalFile(call, &fileGiven);
    if (path.isEmpty())
        return usage(QStringLiteral("journal list: --file needs a path"));
    JournalFilter filter;
    filter.dataSource = call.value(QStringLiteral("dsn"));
    filter.computer = call.value(QStringLiteral("computer"));
    filter.osUser = call.value(QStringLiteral("user"));
    const bool csv = call.isSet(QStringLiteral("csv"));
    QDateTime since;
    if (call.isSet(QStringLiteral("since"))) {
        const QString v = call.value(QStringLiteral("since"));
        // A value is tried as a date with a time first, then as a bare date meaning the start of
        // that day in local time: 2024-03-05 gives 2024-03-05 00:00, so the entries of that day
        // are included.
        since = QDateTime::fromString(v, Qt::ISODate);
        if (!since.isValid()) {
            const QDate d = QDate::fromString(v, Qt::ISODate);
            if (d.isValid())
                since = QDateTime(d, QTime(0, 0));
        }
        if (!since.isValid())
            return usage(QStringLiteral("--since: '%1' is not a date (yyyy-MM-dd)").arg(v));
    }
    Database db(QStringLiteral("LibDB"));
    try {
        // Listing only reads the journal, so it may go on with this user's file when the database
        // can't be reached. Undo and batch pass true instead, as they write to the database.
        std::unique_ptr<Journal> inUse = journalInUse(db, path, fileGiven, false);
        // A missing file is reported as such instead of being shown as a journal without entries.
        // For a shared journal `path` isn't used, so it isn't tested.
        if (!inUse->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        Journal &journal = *inUse;
        if (csv) {
            // A page at a time: a long journal needs no more memory than a short one.
            out().flush();
            // The export writes its own bytes, including the byte-order mark, so it gets a file on
            // the same standard output instead of the text stream. The flush above sends out what
            // that stream still holds first.
            QFile stdoutFile;
            if (!stdoutFile.open(stdout, QIODevice::WriteOnly))
                return fail(QStringLiteral("standard output can't be written"));
            JournalExport::Options options;
            options.dataSource = filter.dataSource;
            options.computer = filter.computer;
            options.osUser = filter.osUser;
            options.since = since;
            JournalExport::streamCsv(journal, stdoutFile, options);
            stdoutFile.flush();
            return Success;
        }
        const QList<JournalEntry> entries = journal.list(filter, since);
        for (const JournalEntry &e : entries) {
            // The column for the date written shows 撤销 for an undo and 重做 for a redo. Login and
            // batch come last and carry their own word, because they are left out when empty and a
            // reader couldn't tell them apart by position.
            out() << e.id << "  " << e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << "  " << e.computer << "  "
                  << e.osUser << "  " << e.dataSource << "  " << e.barcode << "  " << e.title << "  "
                  << (e.isUndo()   ? QStringLiteral("撤销")
                      : e.isRedo() ? QStringLiteral("重做")
                                   : DateText(e.newDate))
                  << "  " << e.choicesText() << "  " << e.copyRowCount << "  " << e.stateText()
                  << (e.login.isEmpty() ? QString() : QStringLiteral("  login ") + e.login)
                  << (e.batch.isEmpty() ? QString() : QStringLiteral("  batch ") + e.batch) << "\n";
        }
        out().flush();
    } catch (const ZentorError &e) {
        return fail(e.message());
    }
    return Success;
}

// Takes back every entry of a batch still in effect, as one new batch.
int journalUndoBatch(const QString &batch, const QString &path, bool fileGiven)
{
    // Refused here, before a connection is made, so that the search below always has an identifier
    // to look for.
    if (batch.isEmpty())
        return usage(QStringLiteral("journal undo: --batch needs a batch identifier"));
    Database db(QStringLiteral("LibDB"));
    try {
        std::unique_ptr<Journal> journal = journalInUse(db, path, fileGiven, true);
        if (!journal->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        // Read before anything is taken back: it tells an unknown batch from one with nothing left
        // to undo, and its size is the number of entries in the report.
        const QList<JournalEntry> entries = journal->batchEntries(batch);
        if (entries.isEmpty())
            return fail(QStringLiteral("journal undo: no batch %1 in %2").arg(batch, journal->location()));
        // One entry stands for the whole batch, since taking a batch back makes undos, or redos,
        // together as a batch of their own. If it is an undo, taking it back is a redo; this only
        // chooses the words printed.
        const bool redo = entries.last().isUndo();
        BatchRun run(QStringLiteral("LibDB"), journal.get());
        QStringList failures;
        // The result is the identifier of the new batch. Entries that couldn't be taken back are
        // described in `failures`, and the others are still processed.
        const QString made = run.takeBackBatch(batch, failures);
        int values = 0, alone = 0;
        // The figures come from the entries just written to the journal, so the report says what
        // was recorded, not what was intended.
        const QList<JournalEntry> madeEntries = journal->batchEntries(made);
        for (const JournalEntry &e : madeEntries) {
            const int perRow = e.choices.copyDateCount();
            // Counts values, not rows. An entry whose record date was written and which wrote 2
            // dates in each of 3 copies adds 1 + 3 * 2 = 7. A record date left alone adds nothing
            // here and 1 to `alone`.
            values += (e.catalogueStep == StepState::Applied && !e.catalogueLeftAlone ? 1 : 0)
                      + (e.copyStep == StepState::Applied ? e.copyRowCount * perRow : 0);
            alone += e.leftAloneCount + (e.catalogueLeftAlone ? 1 : 0);
        }
        out() << (redo ? "redone: batch " : "undone: batch ") << batch << " (" << entries.size() << " entries), "
              << madeEntries.size() << (redo ? " redo entries" : " undo entries") << " as batch " << made << ", "
              << values << " values written back, " << alone << " left alone\n";
        out().flush();
        // These lines follow the flushed report. One failure is enough for exit status 1, even if
        // the rest of the batch was taken back.
        for (const QString &f : std::as_const(failures))
            err() << "zentor-admin: not taken back: " << f << "\n";
        err().flush();
        return failures.isEmpty() ? Success : Failure;
    } catch (const ZentorError &e) {
        return fail(describe(e));
    }
}

// Takes either one entry number or --batch, which has its own function. The parser accepts both at
// once, so the choice between them is made here, and before anything connects.
int journalUndo(const Invocation &call)
{
    bool fileGiven = false;
    const QString path = journalFile(call, &fileGiven);
    if (path.isEmpty())
        return usage(QStringLiteral("journal undo: --file needs a path"));
    const QStringList words = call.positional();
    // Tests whether the option was given, not its value, so an empty --batch gets its own message
    // instead of a complaint about a missing entry number.
    if (call.isSet(QStringLiteral("batch"))) {
        if (!words.isEmpty())
            return usage(QStringLiteral("journal undo: --batch needs one batch identifier, and no entry number"));
        return journalUndoBatch(call.value(QStringLiteral("batch")), path, fileGiven);
    }
    if (words.size() != 1)
        return usage(QStringLiteral("journal undo takes one entry number"));
    bool ok = false;
    // The whole word must be a number above zero: "12a" fails the conversion, and "0" is refused
    // by the range test.
    const qint64 id = words.first().toLongLong(&ok);
    if (!ok || id <= 0)
        return usage(QStringLiteral("journal undo: '%1' is not an entry number").arg(words.first()));
    Database db(QStringLiteral("LibDB"));
    try {
        std::unique_ptr<Journal> journal = journalInUse(db, path, fileGiven, true);
        if (!journal->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        // The log gets a plain pointer to the journal, and the runner is built on the log.
        // Declared in this order, they are destroyed in reverse, so neither outlives what it works
        // with.
        CorrectionLog log(QStringLiteral("LibDB"));
        log.setJournal(journal.get());
        TakeBackRunner takeBacks(log);
        const TakeBackResult r = takeBacks.takeBack(id);
        // Taking back an undo writes the correction's values again, which the plan calls a redo.
        // This only affects the wording.
        const bool redo = r.plan.kind == EntryKind::Redo;
        out() << (redo ? "redone: undo entry " : "undone: entry ") << id << " (" << r.barcode << " " << r.title << "), "
              << (redo ? "redo entry " : "undo entry ") << r.entryId << ", " << r.restored() << " copy rows restored\n";
        // The plan tells what became of each value. Copies that were written appear only in the
        // count above; those left alone or gone are listed one by one. The record's date is
        // reported only if the entry covered it, and when written it is shown with its old and new
        // value.
        const TakeBackPlan &p = r.plan;
        if (p.catalogueCovered && p.catalogueFate == RowFate::Write)
            out() << "cataloguing date: " << StoredValueText(p.catalogueFrom) << " -> "
                  << StoredValueText(p.catalogueTo) << "\n";
        if (p.catalogueCovered && p.catalogueFate == RowFate::LeftAlone)
            out() << "left alone: cataloguing date, now " << StoredValueText(p.catalogueNow) << "\n";
        if (p.catalogueCovered && p.catalogueFate == RowFate::Gone)
            out() << "left alone: the record is gone\n";
        for (const TakeBackPlan::Row &row : p.rows) {
            if (row.fate == RowFate::Gone)
                out() << "left alone: " << TrimText(row.barcode) << ", gone\n";
            else if (row.fate == RowFate::LeftAlone)
                out() << "left alone: " << TrimText(row.barcode) << ", now " << CopyValuesText(row.now) << "\n";
        }
        out().flush();
    } catch (const ZentorError &e) {
        return fail(describe(e));
    }
    // Reached as well when values were left alone: that is a normal outcome, listed above, and not
    // a failure.
    return Success;
}

// ---- journal push -----------------------------------------------------------

// Copies this desk's entries of the profile's data source into the shared
// journal, oldest first, each once: an entry already there (the same
// identifier) is only marked. An undo's link to what it took back is carried
// over to the copies' numbers.
int journalPush(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("journal push: unknown argument '%1'").arg(call.positional().first()));
    bool fileGiven = false;
    const QString path = journalFile(call, &fileGiven);
    if (path.isEmpty())
        return usage(QStringLiteral("journal push: --file needs a path"));
    // Tested before connecting, so that a wrong path is reported without needing the database.
    if (!QFileInfo::exists(path))
        return fail(QStringLiteral("no journal at %1").arg(path));
    Database db(QStringLiteral("LibDB"));
    ConnectLikeTheProgram(db);
    try {
        db.open();
        // Pushing never creates the shared journal: without one the command stops here, with the
        // file unchanged.
        if (!HoldsSharedJournal(QStringLiteral("LibDB")))
            return fail(QStringLiteral("journal push: %1 holds no shared journal; its owner creates it with "
                                       "'zentor-admin journal setup'")
                            .arg(db.aliasName()));
        LocalJournal local(path);
        SharedJournal shared(QStringLiteral("LibDB"));
        int copied = 0, found = 0;
        for (;;) {
            // Takes up to 100 entries at a time: 250 are read as 100, 100 and 50, and the next,
            // empty part ends the loop. That works because setPushed() marks each entry handled;
            // one left unmarked would be returned again and the loop would not end.
            const QList<JournalEntry> part = local.unpushed(db.aliasName(), 100);
            if (part.isEmpty())
                break;
            for (JournalEntry e : part) {
                const qint64 localId = e.id;
                // 0 means that the shared journal doesn't have this entry. The search goes by the
                // identifier, not the number, so if an earlier push stopped between adding a copy
                // and marking it, this one finds the copy and only marks the entry.
                qint64 sharedId = shared.idOf(e.uid);
                if (sharedId != 0) {
                    ++found;
                } else {
                    // Its target was copied before it (a smaller number).
                    const qint64 target = e.undoes ? local.pushedAs(e.undoes) : 0;
                    // Numbers of the local file mean nothing in the shared journal, so the link is
                    // translated. Say local entry 7 undoes 5, and 5 was copied as 42: the copy of
                    // 7 gets undoes = 42. If it becomes number 44, setUndone(42, 44) then records
                    // the link on the other side.
                    e.undoes = target;
                    // Cleared because it holds a local number. If the undo is copied later,
                    // setUndone() fills it in with the number of that copy.
                    e.undoneBy = 0;
                    sharedId = shared.addCopy(e);
                    if (target)
                        shared.setUndone(target, sharedId);
                    ++copied;
                }
                // Marked only after the shared journal has the entry. The other way round, a
                // failure in between would leave it marked as copied but missing there.
                local.setPushed(localId, sharedId);
            }
        }
        out() << "journal push: " << copied << " entries copied into the shared journal of " << db.aliasName() << ", "
              << found << " found there already; " << path << " is kept, its entries marked as copied\n";
        out().flush();
    } catch (const ZentorError &e) {
        return fail(QStringLiteral("journal push: %1").arg(describe(e)));
    }
    return Success;
}

// ---- journal setup ----------------------------------------------------------

// The journal of corrections shared by every desk lives in tables and
// routines of the library database; their scripts (scripts/schema/
// journal-<engine>.sql for version 1, journal-<engine>-2.sql for version 2)
// are compiled in, so the command needs no source tree and no data folder.
struct EngineName {
    // The name is used in three ways: as the value of --engine, as part of the script file names
    // and in the messages.
    const char *name;
    Database::Engine engine;
};

// An engine that isn't in this table gets an empty name from engineName(), and journalSetup() then
// refuses to run. A new engine needs its row here as well as its scripts.
const EngineName EngineNames[] = {{"sqlite", Database::Engine::SQLite},
                                  {"postgresql", Database::Engine::PostgreSQL},
                                  {"mariadb", Database::Engine::MariaDB},
                                  {"sqlserver", Database::Engine::SqlServer}};

QString engineName(Database::Engine engine)
{
    for (const EngineName &e : EngineNames)
        if (e.engine == engine)
            return QLatin1String(e.name);
    return {};
}

// Reads a script compiled into the program as a Qt resource. A missing one gives an empty text and
// no error; journalSetup() relies on that to recognise an engine name it doesn't know.
QString scriptFile(const QString &name)
{
    QFile f(QStringLiteral(":/schema/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The scripts that take the engine's journal from `fromVersion` (0: none)
// to the current one, one after the other.
QString upgradeScript(const QString &engine, int fromVersion)
{
    QString all;
    for (const QString &name : JournalSchema::UpgradeScripts(engine, fromVersion))
        all += scriptFile(name);
    return all;
}

// The table a "create table" statement makes, or nothing.
QString createdTable(const QStringList &statement)
{
    const QStringList words = statement.value(0).simplified().split(QLatin1Char(' '));
    if (words.size() < 3 || words.at(0).compare(QLatin1String("create"), Qt::CaseInsensitive) != 0
        || words.at(1).compare(QLatin1String("table"), Qt::CaseInsensitive) != 0)
        return {};
    // "create table x (" gives word 2, x. In "create table if not exists x (" word 2 is "if" and
    // the name is word 5. Only the first line of the statement is looked at, so the name must
    // stand on it.
    return words.at(2) == QLatin1String("if") ? words.value(5) : words.at(2);
}

// The routines a failed set-up made (MariaDB, whose statements each commit).
void dropRoutines()
{
    for (const QString &r : JournalSchema::Routines(JournalSchema::Engine::MariaDB)
                                + QStringList{QStringLiteral("zentor_journal_seal_entry")}) {
        Query drop(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
        drop.setSql({QStringLiteral("drop procedure if exists %1").arg(r)});
        // An error is swallowed so that one routine that can't be dropped doesn't keep the rest
        // from being tried. The caller is already reporting the statement that failed.
        try {
            drop.execSql();
        } catch (const ZentorError &) {
        }
    }
}

// Needs the entry table to exist, so it is called only for an upgrade. The number is for the final
// message.
qint64 entryCount()
{
    Query q(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
    q.setSql({QStringLiteral("select count(*) as n from zentor_journal_entry")});
    q.open();
    const qint64 n = q.fieldValue(QStringLiteral("n")).toLongLong();
    q.close();
    return n;
}

// Decides by what it finds in the database. A complete journal has its routines made again, an
// older whole one is upgraded, an empty place gets the full script, and anything else is refused
// unchanged. --print stops before the first change in each of these cases and writes the
// statements out instead.
int journalSetup(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("journal setup: unknown argument '%1'").arg(call.positional().first()));
    const bool print = call.isSet(QStringLiteral("print"));
    const QString engine = call.value(QStringLiteral("engine"));
    // No script for version 0 means that the engine is unknown. This also catches a misspelt name
    // when --print isn't given.
    if (call.isSet(QStringLiteral("engine")) && upgradeScript(engine, 0).isEmpty())
        return usage(QStringLiteral("journal setup: unknown engine '%1' (sqlite, postgresql, mariadb or sqlserver)")
                         .arg(engine));
    // With the engine named, the script can be printed without asking the database, so this
    // returns before the profile is read or anything connects.
    if (print && !engine.isEmpty()) {
        out() << upgradeScript(engine, 0);
        out().flush();
        return Success;
    }

    QString why;
    // The program would ignore an unreadable profile and connect with the fallback. Here that
    // could create tables in a database the administrator didn't mean, so the command stops
    // instead.
    if (!profileFileReadable(&why))
        return fail(why);
    Database db(QStringLiteral("LibDB"));
    ConnectLikeTheProgram(db);
    JournalSchema::State state;
    try {
        db.open();
        state = JournalSchema::Inspect(QStringLiteral("LibDB"));
    } catch (const ZentorError &e) {
        return fail(QStringLiteral("journal setup: %1").arg(describe(e)));
    }
    const QString where = db.aliasName();
    const QString connected = engineName(db.engine());
    // Connected to a server without a script of its own. The message gives the server's own name
    // for itself, as the table above has none.
    if (connected.isEmpty()) {
        return fail(QStringLiteral("journal setup: the data source %1 is %2, for which there is no journal script; "
                                   "name the engine it is like with --print --engine and run the script yourself")
                        .arg(where, OdbcInfo::serverInfo(db).dbmsName));
    }
    // Without --print, --engine serves as a guard: it must match the engine found, or nothing is
    // done.
    if (!engine.isEmpty() && engine != connected) {
        return fail(QStringLiteral("journal setup: the data source %1 is %2, not %3; nothing was created")
                        .arg(where, connected, engine));
    }

    // What is there decides what is done: nothing, the whole journal, or
    // the steps from the version it is to the current one.
    const bool hasEntries = !state.missing.contains(QStringLiteral("zentor_journal_entry"));
    // `missing` holds table names as well as columns in the form table.column, so a table is
    // present when its bare name isn't in the list.
    const bool hasRows = !state.missing.contains(QStringLiteral("zentor_journal_row"));
    if (state.complete()) {
        // The routines are made again as this program's, in place, keeping
        // their rights: a journal of this version set up by an older
        // program gets what they check now (an undo's values left alone, a
        // correction's outcome as the database holds it). Nothing else
        // changes: no entry, no table, no right.
        QList<QStringList> replace;
        // SQLite has no stored routines, so `replace` stays empty for it and the run ends below
        // with the message that nothing was changed.
        if (db.engine() != Database::Engine::SQLite) {
            for (const QStringList &s : JournalSchema::Statements(
                     scriptFile(QStringLiteral("journal-%1-%2.sql").arg(connected).arg(JournalSchema::Current)))) {
                // Picks from the script what can run again over an existing journal: statements
                // beginning with "create or" that name something of the journal, and the
                // search_path setting that goes before them. Only the first line is compared, and
                // by case, so the scripts must keep that wording in lower case with the name on
                // the same line.
                const QString first = s.value(0).simplified();
                if (first.startsWith(QLatin1String("select set_config('search_path'"))
                    || (first.startsWith(QLatin1String("create or "))
                        && first.contains(QLatin1String("zentor_journal_"))))
                    replace << s;
            }
        }
        // MariaDB commits at each statement that creates something, so a transaction around them
        // would hold nothing together.
        const bool inOne = db.engine() != Database::Engine::MariaDB;
        if (print) {
            // As the client of each server reads a routine's body.
            if (!inOne)
                out() << "delimiter //\n";
            // The separator depends on the client: "go" on its own line for SQL Server, "//" for
            // MariaDB, whose routine bodies contain semicolons, and a semicolon for PostgreSQL.
            for (const QStringList &s : std::as_const(replace))
                out() << s.join(QLatin1Char('\n'))
                      << (connected == QLatin1String("sqlserver") ? "\ngo\n"
                          : inOne                                 ? ";\n"
                                                                  : "//\n");
            if (!inOne)
                out() << "delimiter ;\n";
            out().flush();
            return Success;
        }
        // No transaction is started when there is nothing to run, so the refusal for an empty list
        // below leaves none open.
        if (!replace.isEmpty() && inOne && !db.connection().transaction())
            return fail(QStringLiteral("journal setup: %1").arg(db.connection().lastError().text()));
        for (const QStringList &statement : std::as_const(replace)) {
            Query q(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
            q.setSql(statement);
            try {
                q.execSql();
            } catch (const ZentorError &e) {
                // Undoes the routines already made in this run, which is what lets the message say
                // that nothing was changed.
                if (inOne)
                    db.connection().rollback();
                // MariaDB commits each routine made: those before it are
                // this program's already, and a second run makes the rest.
                return fail(QStringLiteral("journal setup: %1 failed in %2 (%3): %4\nThe statements run as the "
                                           "profile's login (%5), which must be allowed to create routines there: "
                                           "the database's owner. %6")
                                .arg(statement.value(0).simplified(), where, connected, e.message().simplified(),
                                     db.userName(),
                                     inOne ? QStringLiteral("Nothing was changed.")
                                           : QStringLiteral("No entry or right was changed; run it again to make "
                                                            "the routines that are left.")));
            }
        }
        if (!replace.isEmpty() && inOne && !db.connection().commit())
            return fail(QStringLiteral("journal setup: %1").arg(db.connection().lastError().text()));
        // Ends with Failure though nothing went wrong: the command was asked to set up a journal
        // and did nothing.
        if (replace.isEmpty())
            return fail(QStringLiteral("journal setup: the shared journal in %1 (%2) is version %3 already; nothing "
                                       "was created or changed")
                            .arg(where, connected)
                            .arg(JournalSchema::Current));
        out() << "journal setup: the shared journal in " << where << " (" << connected << ") is version "
              << JournalSchema::Current << " already; made its routines again as this program's, keeping every "
              << "entry and right\n";
        out().flush();
        return Success;
    }
    // A journal newer than this program is left as it is, because its scripts only lead up to
    // JournalSchema::Current.
    if (state.version > JournalSchema::Current)
        return fail(QStringLiteral("journal setup: %1; nothing was changed").arg(state.problemInEnglish()));
    // Only a whole journal of an older version with both its tables can be upgraded. Whatever else
    // is found is refused below, so the scripts never run over part of a journal.
    const bool upgrade = state.olderWhole && hasEntries && hasRows;
    if (state.any && !upgrade) {
        QStringList present;
        // Names the tables found for the message. If none of the three is there, what was found
        // must be routines. One table gives "zentor_journal_entry is already in ...", two or more
        // are joined with commas and "are".
        for (const char *t : {"zentor_journal_entry", "zentor_journal_row", "zentor_journal_version"})
            if (!state.missing.contains(QLatin1String(t)))
                present << QLatin1String(t);
        return fail(QStringLiteral("journal setup: %1 already in %2 (%3), but not a journal this command can "
                                   "upgrade (%4); nothing was created or changed")
                        .arg(present.isEmpty()
                                 ? QStringLiteral("routines of the journal are")
                                 : present.join(QLatin1String(", "))
                                       + (present.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")),
                             where, connected, state.problemInEnglish()));
    }
    QList<QStringList> statements;
    // Tables made before batches get their column and its index first.
    const bool addBatch = upgrade && state.missing.contains(QStringLiteral("zentor_journal_entry.batch_uid"));
    // The column must exist before the index that covers it. SQL Server is given the schema dbo
    // explicitly; the others use the name as it is.
    if (addBatch) {
        const QString owner = db.engine() == Database::Engine::SqlServer ? QStringLiteral("dbo.") : QString();
        statements
            << QStringList{QStringLiteral("alter table %1zentor_journal_entry add batch_uid varchar(40)").arg(owner)}
            << QStringList{QStringLiteral("create index ix_zentor_journal_entry_batch on %1zentor_journal_entry "
                                          "(batch_uid, id)")
                               .arg(owner)};
    }
    // Starting from 0 gives the scripts for a new journal, from 1 only those that lead on from
    // version 1.
    const QString script = upgradeScript(connected, upgrade ? 1 : 0);
    // The added statements are printed before the script, in the order in which they would run. A
    // semicolon is put after them because the list holds them without one.
    if (print) {
        for (const QStringList &s : std::as_const(statements))
            out() << s.join(QLatin1Char('\n')) << ";\n";
        out() << script;
        out().flush();
        return Success;
    }
    statements << JournalSchema::Statements(script);

    // PostgreSQL, SQLite and SQL Server make one transaction of it all:
    // should a statement fail, nothing is left changed. MariaDB commits
    // each statement that makes something: the tables made so far are
    // dropped again; an upgrade's statements may run again.
    const bool transactional = db.engine() != Database::Engine::MariaDB;
    // Counted before the transaction starts.
    const qint64 before = upgrade ? entryCount() : 0;
    if (transactional && !db.connection().transaction())
        return fail(QStringLiteral("journal setup: %1").arg(db.connection().lastError().text()));
    // The tables made so far, in order. A failed run on MariaDB drops them again, and a successful
    // one names them in its message.
    QStringList created;
    for (const QStringList &statement : std::as_const(statements)) {
        Query q(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
        q.setSql(statement);
        try {
            q.execSql();
        } catch (const ZentorError &e) {
            // What the failure left behind, as told to the administrator. The branches below
            // replace this wording where it doesn't hold.
            QString left =
                upgrade ? QStringLiteral("Nothing was changed.") : QStringLiteral("Nothing was left created.");
            if (transactional) {
                db.connection().rollback();
            } else if (!upgrade) {
                QStringList undone;
                // Dropped in reverse order, so that a table referring to an earlier one goes
                // before it. One that can't be dropped is remembered and named, and the others are
                // still tried.
                for (auto t = created.crbegin(); t != created.crend(); ++t) {
                    Query drop(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
                    drop.setSql({QStringLiteral("drop table %1").arg(*t)});
                    try {
                        drop.execSql();
                    } catch (const ZentorError &) {
                        undone << *t;
                    }
                }
                dropRoutines();
                if (!undone.isEmpty())
                    left =
                        QStringLiteral("These could not be dropped again: %1.").arg(undone.join(QLatin1String(", ")));
            } else {
                // On MariaDB a failed upgrade isn't taken back: its tables hold the entries of
                // every desk and must not be dropped.
                left = QStringLiteral("Every entry is kept; run journal setup again once the cause is mended to "
                                      "finish the upgrade.");
            }
            return fail(QStringLiteral("journal setup: %1 failed in %2 (%3): %4\n"
                                       "The statements run as the profile's login (%5), which must be allowed to "
                                       "create tables and routines there: the database's owner. %6")
                            .arg(statement.value(0).simplified(), where, connected, e.message().simplified(),
                                 db.userName(), left));
        }
        // Noted only after the statement has succeeded, so a table that was never made isn't
        // dropped or reported as created.
        const QString table = createdTable(statement);
        if (!table.isEmpty())
            created << table;
    }
    if (transactional && !db.connection().commit())
        return fail(QStringLiteral("journal setup: %1").arg(db.connection().lastError().text()));
    if (upgrade) {
        out() << "journal setup: upgraded the shared journal in " << where << " (" << connected
              << ") from version 1 to " << JournalSchema::Current << ", keeping its " << before << " entries"
              << (addBatch ? QStringLiteral(" (and adding the column batch_uid for batch corrections)") : QString())
              << "\n";
    } else {
        QStringList names;
        // Takes the part after the last dot: dbo.zentor_journal_entry becomes
        // zentor_journal_entry, and a name without a dot stays as it is.
        for (const QString &t : std::as_const(created))
            names << t.section(QLatin1Char('.'), -1);
        out() << "journal setup: created " << names.join(QLatin1String(", ")) << " in " << where << " (" << connected
              << "), version " << JournalSchema::Current << "\n";
    }
    // SQLite has no logins to grant rights to, so the hint is given for the servers only.
    if (db.engine() != Database::Engine::SQLite)
        out() << "next: give the program's login its rights, as the tables' owner: /usr/share/zentor/rights/"
              << connected << "-journal-grants.sql (it can no longer write the tables itself)\n";
    out().flush();
    return Success;
}

} // namespace

QList<Command> journalCommands()
{
    // Shared by list, undo and push. Setup has no such option, as it works on the library database
    // and never on a file.
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("this journal file instead of the one the program uses"),
                                  QStringLiteral("PATH"));
    // The forms are there for the help. That an entry number and --batch exclude each other, or
    // that push takes no other word, is checked by the functions themselves, so a change to a form
    // needs the same change there.
    return {
        {{QStringLiteral("journal"), QStringLiteral("list")},
         {{QStringLiteral("[--since]"), QStringLiteral("[--dsn]"), QStringLiteral("[--computer]"),
           QStringLiteral("[--user]"), QStringLiteral("[--csv]"), QStringLiteral("[--file]")}},
         {QCommandLineOption(QStringLiteral("since"),
                             QStringLiteral("entries from DATE on: yyyy-MM-dd or yyyy-MM-ddThh:mm:ss, local time"),
                             QStringLiteral("DATE")),
          QCommandLineOption(QStringLiteral("dsn"), QStringLiteral("the entries of this data source"),
                             QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("computer"), QStringLiteral("the entries of this computer (host name)"),
                             QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("user"), QStringLiteral("the entries of this operating-system user"),
                             QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("csv"), QStringLiteral("write CSV (UTF-8 with a byte-order mark)")), file},
         QStringLiteral(
             "List the journal of corrections the program uses (standard error says which): the shared one when "
             "the library database of the profile holds it, else this user's file (also when the database can't be "
             "reached). Newest first: number, time, computer, user, data source, barcode, title, date written, "
             "choices, copy rows, state, in the shared journal \"login NAME\" (the database login the server "
             "recorded; the computer and user are the desk's own claim), and for an entry of a batch \"batch ID\" "
             "(the batch's identifier, the same on each of its entries)."),
         journalList},
        {{QStringLiteral("journal"), QStringLiteral("undo")},
         {{QStringLiteral("ID"), QStringLiteral("[--file]")}, {QStringLiteral("--batch"), QStringLiteral("[--file]")}},
         {QCommandLineOption(QStringLiteral("batch"),
                             QStringLiteral("take back every entry of batch BATCH (as \"journal list\" shows it) "
                                            "still in effect"),
                             QStringLiteral("BATCH")),
          file},
         QStringLiteral(
             "Take entry ID back as the history window does, connecting as the program does: for a correction (or "
             "a redo), each replaced value is written back where the value it wrote is still there; for an undo, "
             "the correction's values are written again where the undo's are still there (a redo). Values changed "
             "since are left alone and listed. It is journaled, and can itself be taken back the same way.\n"
             "With --batch, newest first, as Ctrl+Z on the batch's line in the history window does: the undos (or "
             "redos) are a batch of their own, printed with their count, the values written back and left alone; "
             "an entry that can't be taken back is printed on standard error, the others go on, and the exit "
             "status is then 1.\n"
             "The journal is the one the program uses: the shared one when the database holds it, else this "
             "user's."),
         journalUndo},
        {{QStringLiteral("journal"), QStringLiteral("setup")},
         {{QStringLiteral("[--print]"), QStringLiteral("[--engine]")}},
         {QCommandLineOption(QStringLiteral("print"),
                             QStringLiteral("write the script to standard output and change nothing: for the "
                                            "profile's engine (connecting to ask it), or the one --engine names "
                                            "(without connecting), to be run by hand")),
          QCommandLineOption(QStringLiteral("engine"),
                             QStringLiteral("sqlite, postgresql, mariadb or sqlserver: the engine of the script; "
                                            "without --print, the one the data source must be"),
                             QStringLiteral("ENGINE"))},
         QStringLiteral(
             "Create the journal shared by every desk (the tables zentor_journal_entry, zentor_journal_row and "
             "zentor_journal_version, and on a server the routines through which the program's login writes them) "
             "in the library database of the profile, by the scripts of its engine (compiled in; installed in "
             "/usr/share/zentor/schema), or upgrade a journal of an older version in place to the current one, "
             "keeping every entry. It connects as the program does, so the profile's login must be allowed to "
             "create tables and routines there: the database's owner. Refused, with nothing changed, when the "
             "journal is current already or the database holds part of one it can't upgrade. Then give the "
             "program's login its rights (/usr/share/zentor/rights/ENGINE-journal-grants.sql)."),
         journalSetup},
        {{QStringLiteral("journal"), QStringLiteral("push")},
         {{QStringLiteral("[--file]")}},
         {file},
         QStringLiteral(
             "Copy this user's journal entries of the profile's data source into the shared journal of the library "
             "database, oldest first, so that their history and undo go along, each with its batch. Each entry is "
             "copied once: one already there (recognised by its identifier) is only marked, so a second push copies "
             "nothing. The file is kept, its entries marked as copied."),
         journalPush},
    };
}

} // namespace Admin
