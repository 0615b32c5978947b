// zentor-admin: the administrator's command for the connection profile and
// the connection check. Window-free: it links the data library only.

#include "buildsettings.h"
#include "catalogue/batch.h"
#include "catalogue/catalogue.h"
#include "catalogue/copylist.h"
#include "catalogue/journal.h"
#include "catalogue/journalexport.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/connectionprofile.h"
#include "platform/database.h"
#include "platform/libdb.h"
#include "platform/odbcinfo.h"
#include "platform/query.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlRecord>
#include <QTextStream>

#include <cstdio>
#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <string>

namespace {

// These values travel back through each command's return and become the process's exit status in
// main, so a script can tell a wrong command line (2) from a command that was understood but did
// not succeed (1). Keep the numbers as they are: the help text promises them.
enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

// One buffered stream shared by all the commands. It is built at first use and destroyed after
// main returns, which writes out whatever is still buffered; profileShow and the help output rely
// on that and do not flush. Code that goes on to write to err() flushes this one first, because
// the two buffers know nothing of each other and the lines could otherwise appear in the wrong
// order.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// The place markers %1 and %2 are filled in main with the profile's location and the default
// journal file. A literal percent sign followed by a digit would be taken for another marker, so
// avoid one when editing the text.
const char HelpText[] = R"(Usage: zentor-admin COMMAND [OPTIONS]

Administration of Zentor on this computer: the connection profile, a check
of the connection; the journal of corrections; batch corrections. Only
"batch --apply", "journal undo", "journal setup" and "journal push" write to
the library database.

Commands:
  profile show [--reveal]
      Print the profile the program connects with: the data-source name and
      the user name in clear, the password as one '*' per character
      (--reveal prints it). Without a profile, the build's fallback.
  profile set --dsn NAME --user NAME --password-stdin
      Write the profile as the program's connection dialog saves it. The
      password is read as one line from standard input (an empty line is an
      empty password); it is never taken from the command line. The data
      source must be defined for the ODBC driver manager.
  check [BARCODE]
      Check what a correction needs at this desk, for the user who runs it.
      Connect as the program does and report the data source, the driver, and
      either the database engine's own message and SQLSTATE or the server's
      name and version. Then the journal of corrections the program would
      use, in the words the window would use: the shared one when the
      database holds its tables (that this login may read them, add entries
      and record outcomes), else this user's file (that it opens, Qt's
      SQLite driver present and its folder writable, is not damaged and can
      be written; also when the database can't be reached). With a barcode, look it up and print the record and
      its copies as the window shows them. Then check that the tables and
      columns the program uses exist with kinds it accepts, and which rights
      are missing when the driver can tell. "result: ok" means that this
      user can correct and undo a date here.
  journal list [--since DATE] [--dsn NAME] [--computer NAME] [--user NAME]
               [--csv] [--file PATH]
      List the journal of corrections the program uses (standard error says
      which): the shared one when the library database of the profile holds
      it, else this user's file (also when the database can't be reached);
      --file names a file instead. Newest first: number, time, computer,
      user, data source, barcode, title, date written, choices, copy rows,
      state, and for an entry of a batch "batch ID" (the batch's
      identifier, the same on each of its entries). DATE is yyyy-MM-dd (or yyyy-MM-ddThh:mm:ss), local time; --dsn,
      --computer and --user keep the entries of one data source, computer
      (host name) or operating-system user; --csv writes CSV (UTF-8 with a
      byte-order mark).
  journal undo ID [--file PATH]
  journal undo --batch BATCH [--file PATH]
      Take entry ID back as the history window does, connecting as the
      program does: for a correction (or a redo), each replaced value is
      written back where the value it wrote is still there; for an undo, the
      correction's values are written again where the undo's are still
      there (a redo). Values changed since are left alone and listed. It is
      journaled, and can itself be taken back the same way.
      --batch takes back every entry of batch BATCH (as "journal list"
      shows it) still in effect, newest first, as Ctrl+Z on the batch's line
      in the history window does: the undos (or redos) are a batch of their
      own, printed with their count, the values written back and left
      alone; an entry that can't be taken back is printed on standard error,
      the others go on, and the exit status is then 1.
      The journal is the one the program uses: the shared one when the
      database holds it, else this user's (%2); --file names a file.
  journal setup [--print] [--engine sqlite|postgresql|mariadb|sqlserver]
      Create the tables of the journal shared by every desk,
      zentor_journal_entry and zentor_journal_row, in the library database
      of the profile, by the script of its engine (compiled in; installed in
      /usr/share/zentor/schema). It connects as the program does, so the
      profile's login must be allowed to create tables there: the database's
      owner. Refused, with nothing created, when either table exists. Then
      give the program's login its rights on them
      (/usr/share/zentor/rights/ENGINE-journal-grants.sql).
      --print writes the script to standard output and changes nothing:
      for the profile's engine (connecting to ask it), or the one --engine
      names (without connecting), to be run by hand.
  journal push [--file PATH]
      Copy this user's journal entries of the profile's data source into the
      shared journal of the library database, oldest first, so that their
      history and undo go along, each with its batch. Each entry is copied
      once: one already there (recognised by its identifier) is only
      marked, so a second push copies nothing. The file is kept, its
      entries marked as copied.

  batch --file FILE --date DATE [--catalogue] [--initial] [--shelving]
        [--all-copies] [--apply]
      Print what a batch correction would change, as the batch window (F7)
      previews it: the barcodes of FILE (one a line, or the first column of a
      CSV), each looked up; every value that would change, with its value
      now and the new one (DATE, yyyy-MM-dd), values that hold it already
      marked "unchanged", lines unknown, listed twice or covered by another
      line, and the totals. --catalogue, --initial and --shelving choose the
      cataloguing, initial-registration and shelving dates; --all-copies
      writes every copy of each record, else the listed copy only. --apply
      writes it, each record with the statements of a single correction,
      journaled as one batch in the journal the program uses; a record that
      fails is listed and the rest go on. Exit status 0 when every line was
      written or needs nothing, 1 otherwise.

Options:
  -h, --help     this text
  --version      the program's version and build settings

The profile lives in %1
(environment variable ZENTOR_REGISTRY_FILE names another file).

Exit status: 0 success, 1 failure (the message is on standard error), 2 usage.
)";

// For messages only; nothing is opened through the returned text. An empty hive path means that
// the profile is not kept in a file, so the registry key is named instead.
QString profileLocation()
{
    const QString hive = Registry::hivePath();
    if (hive.isEmpty())
        return QStringLiteral("HKEY_LOCAL_MACHINE\\") + ProfileKeyPath();
    return hive;
}

// Returns the exit code so that a caller can write "return usage(...)" in one step. The commands
// call it while they sort out their arguments, before anything is connected to or written.
int usage(const QString &message)
{
    err() << "zentor-admin: " << message << "\n"
          << "Try 'zentor-admin --help'.\n";
    err().flush();
    return Usage;
}

// Counterpart of usage() for a command that was well formed but could not be carried out. The
// message is flushed at once, so it is out before any cleanup in the caller's scope runs.
int fail(const QString &message)
{
    err() << "zentor-admin: " << message << "\n";
    err().flush();
    return Failure;
}

// What failed, named after the kind of the error: the profile (registry or
// stored-login form) or the database.
QString describe(const ZentorError &e, const QString &failedValue = {})
{
    // The error's kind decides how much may be repeated. Registry and database errors keep their
    // own message behind a prefix; a General error leaves the switch and is returned without one.
    switch (e.kind()) {
    case ZentorError::Kind::Conversion:
        // The message would quote the stored digits; they are the login in a
        // reversible form, so only the value's name is given.
        return QStringLiteral("profile %1: the value %2 is not in the stored login form")
            .arg(profileLocation(), failedValue.isEmpty() ? QStringLiteral("USERNAME or PASSWORD") : failedValue);
    case ZentorError::Kind::Registry:
        return QStringLiteral("profile %1: %2").arg(profileLocation(), e.message());
    case ZentorError::Kind::Database:
        return QStringLiteral("database: %1").arg(e.message());
    case ZentorError::Kind::General:
        break;
    }
    return e.message();
}

// A hive file that exists but can't be read is no profile to the program;
// the administrator is told instead.
bool profileFileReadable(QString *why)
{
    // No hive path, or a path where no file exists, counts as readable: that is the ordinary case
    // of a computer without a profile, and the caller goes on to the build's fallback. Only a file
    // that is there and can't be used is reported.
    const QString hive = Registry::hivePath();
    if (hive.isEmpty() || !QFileInfo::exists(hive))
        return true;
    QFile f(hive);
    // The folder test stands before open() so that a folder gets its own wording; errorString()
    // says something useful only after an open that was tried and failed.
    if (QFileInfo(hive).isDir() || !f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the profile %1: %2")
                   .arg(hive, QFileInfo(hive).isDir() ? QStringLiteral("it is a folder") : f.errorString());
        return false;
    }
    // The program reads nothing of a larger file and connects with the
    // build's fallback instead.
    if (f.size() > Registry::maxFileBytes()) {
        *why = QStringLiteral("cannot read the profile %1: it is %2 bytes, larger than the %3 bytes the program reads "
                              "(it would connect with the build's fallback); remove or shorten it")
                   .arg(hive)
                   .arg(f.size())
                   .arg(Registry::maxFileBytes());
        return false;
    }
    // The size test is a strict "larger than", so a file of exactly maxFileBytes() bytes still
    // passes.
    return true;
}

// ---- profile show -----------------------------------------------------------

int profileShow(const QStringList &args)
{
    // The password stays masked unless --reveal is given; any other argument ends the command
    // before the profile is read.
    bool reveal = false;
    for (const QString &a : args) {
        if (a == QLatin1String("--reveal"))
            reveal = true;
        else
            return usage(QStringLiteral("profile show: unknown argument '%1'").arg(a));
    }
    QString why;
    if (!profileFileReadable(&why))
        return fail(why);
    ConnectionProfile profile;
    QString failedValue;
    bool present = false;
    try {
        // Three results have to be kept apart: true is a stored profile, false is no profile (the
        // fallback is shown below), and an exception is a profile that exists but can't be decoded
        // or read, with failedValue naming the value for describe().
        present = ConnectionProfile::load(profile, &failedValue);
    } catch (const ZentorError &e) {
        return fail(describe(e, failedValue));
    }
    if (!present) {
        // Replaces all three fields together, so that what is shown is one complete set of
        // fallback settings and not a mix with something load() may have left behind.
        profile.dataSource = QString::fromUtf8(BuildSettings::DefaultAlias);
        profile.userName = QString::fromUtf8(BuildSettings::DefaultUser);
        profile.password = QString::fromUtf8(BuildSettings::DefaultPassword);
    }
    // One star for each UTF-16 unit of the password: four plain letters give "****", an empty
    // password gives nothing after the label, and a character outside the basic plane counts as
    // two.
    const QString shown = reveal ? profile.password : QString(profile.password.size(), QLatin1Char('*'));
    out() << "profile:     " << profileLocation()
          << (present ? QString() : QStringLiteral(" (none: the build's fallback is used)")) << "\n"
          << "data source: " << profile.dataSource << "\n"
          << "user:        " << profile.userName << "\n"
          << "password:    " << shown << "\n";
    return Success;
}

// ---- profile set ------------------------------------------------------------

#ifdef Q_OS_UNIX
// While it lives, a terminal on standard input does not echo what is typed
// (a password typed by hand is not shown); a pipe or file is left alone.
class NoEcho
{
public:
    // Does nothing unless standard input is a terminal whose settings could be read. Those
    // settings are saved first, because the destructor puts back exactly this copy.
    NoEcho()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            // Only echoing is switched off. The terminal goes on handing over whole lines, so
            // backspace still works and Enter still ends the password.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also throws away what was typed before the change, so keys hit ahead of
            // the prompt don't become part of the password. m_active is set only when the change
            // succeeded; the prompt and the destructor both depend on it.
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            if (m_active) {
                // The prompt goes to standard error, which leaves standard output to the command's
                // result, and it is flushed because no line end follows it.
                err() << "Password: ";
                err().flush();
            }
        }
    }
    // Restores the saved settings when the scope is left, whichever way that happens. The line
    // break is written here because the user's own Enter was not echoed and the next message would
    // otherwise continue on the prompt's line.
    ~NoEcho()
    {
        if (m_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
            err() << "\n";
            err().flush();
        }
    }
    // A copy would restore the terminal a second time when it is destroyed, possibly while the
    // first object still needs the echo off.
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};
#else
// Elsewhere the type is empty, so readPasswordLine can declare one without a platform test of its
// own; no prompt is printed there and the echo stays as it is.
struct NoEcho {
};
#endif

// One line of standard input without its line end; false at end of input
// with nothing read.
bool readPasswordLine(QString *line)
{
    // Must exist before the first character is read and live until the function returns; its
    // destructor then restores the echo on both the true and the false return.
    const NoEcho quiet;
    std::string bytes;
    // An int and not a char: EOF lies outside the range of byte values, and in a char it could not
    // be told from a real byte such as 0xFF.
    int c;
    // Tells an empty line from no input at all. A lone line feed sets it and yields an empty
    // password; an end of input straight away leaves it false and the caller reports an error.
    bool any = false;
    // Reading stops at the first line feed, so anything after it is left unread. A last line
    // without a line end is accepted too, since the end of input simply ends the loop.
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n')
            break;
        bytes.push_back(char(c));
    }
    if (!any)
        return false;
    // Input with Windows line ends leaves a carriage return behind: "abc\r\n" arrives here as
    // "abc\r" and becomes "abc". Just one is removed, and no other blanks are trimmed, because
    // they may belong to the password.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
    return true;
}

// The steps run from harmless to lasting: sort out the arguments, read the password, ask the
// driver manager about the data source, and only then save. A failure at any earlier step
// therefore leaves the stored profile as it was.
int profileSet(const QStringList &args)
{
    QString dsn, user;
    bool haveDsn = false, haveUser = false, passwordStdin = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the argument after the current one and moves the loop's index past it, which is
        // why i is captured by reference. The next argument is taken whatever it looks like; false
        // means there is none. Each caller supplies its own message for that.
        auto value = [&](QString *into, bool *have) {
            if (i + 1 >= args.size())
                return false;
            *into = args.at(++i);
            *have = true;
            return true;
        };
        if (a == QLatin1String("--dsn")) {
            if (!value(&dsn, &haveDsn))
                return usage(QStringLiteral("profile set: --dsn needs a data-source name"));
        } else if (a == QLatin1String("--user")) {
            if (!value(&user, &haveUser))
                return usage(QStringLiteral("profile set: --user needs a user name"));
        } else if (a == QLatin1String("--password-stdin")) {
            passwordStdin = true;
        } else if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password="))) {
            // Caught ahead of the general branch below, whose message repeats the argument: with
            // "--password=..." that would print the password on standard error.
            return usage(QStringLiteral("profile set: the password is never taken from the command line; "
                                        "give it on standard input with --password-stdin"));
        } else {
            return usage(QStringLiteral("profile set: unknown argument '%1'").arg(a));
        }
    }
    // Tests whether the options were given, not whether they hold text, so an empty user name
    // (--user "") is allowed. The data-source name gets its own test next, after trimming, because
    // a blank one could not be connected to.
    if (!haveDsn || !haveUser || !passwordStdin)
        return usage(QStringLiteral("profile set needs --dsn NAME --user NAME --password-stdin"));
    if (TrimText(dsn).isEmpty())
        return usage(QStringLiteral("profile set: the data-source name is empty"));

    QString password;
    if (!readPasswordLine(&password))
        return fail(QStringLiteral("no password line on standard input (an empty line is an empty password)"));

    // No value means that the driver manager doesn't know the name. Asking before saving keeps a
    // misspelt name from replacing a working profile. The message adds ODBCINI when it is set,
    // since it changes which odbc.ini is consulted.
    if (!OdbcInfo::dataSourceDriver(TrimText(dsn))) {
        return fail(QStringLiteral("unknown data source '%1': the ODBC driver manager has no such data source "
                                   "(odbc.ini%2); the profile was not changed")
                        .arg(TrimText(dsn), qEnvironmentVariableIsEmpty("ODBCINI")
                                                ? QString()
                                                : QStringLiteral(", ODBCINI=") + qEnvironmentVariable("ODBCINI")));
    }

    // The order is data source, user name, password. All three are QStrings, so the compiler would
    // not notice if two were swapped.
    const ConnectionProfile profile{dsn, user, password};
    try {
        // Saving can fail in two ways, by returning Refused or by throwing, and both must be
        // handled or the command would report a profile that was not written.
        if (profile.save() == ConnectionProfile::SaveResult::Refused)
            return fail(QStringLiteral("cannot write the profile %1; it was not changed").arg(profileLocation()));
    } catch (const ZentorError &e) {
        return fail(
            QStringLiteral("cannot write the profile %1: %2; it was not changed").arg(profileLocation(), e.message()));
    }
    // The result names the data source and the user but leaves the password out.
    out() << "profile written to " << profileLocation() << ": data source " << TrimText(dsn) << ", user "
          << TrimText(user) << "\n";
    return Success;
}

// ---- check ------------------------------------------------------------------

// The columns the program reads or writes, and what it accepts of them.
enum class Need { Number, Text, Character, Date, Any };

// One expected column. The name is the database's own, and need says which kinds accepts() lets
// through for it.
struct ColumnUse {
    const char *name;
    Need need;
};

// One expected table. The column list is an initializer_list, which points to an array it does not
// own; that array lasts here because Tables is a constant at namespace scope. A TableUse built in
// a function and copied out of it would be left pointing at storage that is gone.
struct TableUse {
    const char *name;
    std::initializer_list<ColumnUse> columns;
    bool written; // the update statements write it
};

// Takes the ODBC type codes that the driver reports through QSqlField::typeID(). A code missing
// from this list is not a number to accepts(), and checkTable then reports the column unless
// another kind test lets it through.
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

// Decides whether a column's reported type serves the use the program makes of it. For example,
// tm_code declared as SQL_INTEGER passes as a Number through isNumberKind, and a character column
// passes through the second test.
bool accepts(Need need, int t)
{
    switch (need) {
    case Need::Number:
        // Record keys: compared between tables and written into statements
        // as plain numbers; a character column holding digits does as well.
        return isNumberKind(t) || CopyList::isCharacterKind(t);
    // The widest of the tested groups: characters, numbers and dates all do.
    case Need::Text:
        return CopyList::isCharacterKind(t) || isNumberKind(t) || CopyList::isDateKind(t);
    case Need::Character:
        return CopyList::isCharacterKind(t);
    case Need::Date:
        return CopyList::isDateKind(t);
    // The column only has to exist; checkTable reports it when it is missing but not for its type.
    case Need::Any:
        return true;
    }
    return false;
}

// The wording of a refusal in checkTable. It has to say the same as accepts(), so a new value of
// Need, or a changed test there, needs a change here as well.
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

// Drives both halves of the check: the test of the columns, and the rights that are asked for. A
// Date column of a table marked as written is also one whose UPDATE right is looked up, so
// changing a need here changes the rights report too.
const TableUse Tables[] = {
    {"lib_bianma",
     {{"bm_code", Need::Number},
      {"bm_name", Need::Text},
      {"bm_bookid", Need::Text},
      {"bm_bookno", Need::Text},
      {"bm_author", Need::Text},
      {"bm_date", Need::Date}},
     true},
    {"lib_tiaoma",
     {{"tm_code", Need::Number},
      {"tm_barcode", Need::Character},
      {"tm_mark", Need::Character},
      {"tm_place", Need::Number},
      {"tm_logdate", Need::Date},
      {"tm_initdate", Need::Date},
      {"tm_yydate", Need::Any}},
     true},
    {"lib_cunfang", {{"cf_id", Need::Number}, {"cf_place", Need::Character}}, false},
};

// The table's problems: missing, missing columns, kinds the program refuses.
QStringList checkTable(const TableUse &table)
{
    // Asks for all columns of no rows: the result describes the table without reading any of it.
    // Naming the columns in the statement would make one missing column fail the whole query, and
    // the others could not be reported.
    Query q(QStringLiteral("check"), QStringLiteral("LibDB"));
    q.setSql({QStringLiteral("select * from %1 where 1=0").arg(QLatin1String(table.name))});
    QSqlRecord rec;
    try {
        q.open();
        rec = q.record();
        q.close();
    } catch (const ZentorError &e) {
        // A table that can't be queried counts as one problem, whatever the reason, and its
        // columns are not looked at.
        return {QStringLiteral("can't be read: %1").arg(e.message().simplified())};
    }
    QStringList problems;
    for (const ColumnUse &c : table.columns) {
        // The lookup ignores upper and lower case, so an engine that reports names in capitals
        // does no harm. The result is -1 when the column isn't there, and the loop goes on so that
        // all the missing ones are listed.
        const int i = rec.indexOf(QLatin1String(c.name));
        if (i < 0) {
            problems << QStringLiteral("column %1 is missing").arg(QLatin1String(c.name));
            continue;
        }
        // The type code comes from the description of the result, so an empty table is checked as
        // well as a full one.
        const int kind = rec.field(i).typeID();
        if (!accepts(c.need, kind)) {
            problems << QStringLiteral("column %1 is %2, the program needs %3")
                            .arg(QLatin1String(c.name), CopyList::kindName(kind), needName(c.need));
        }
    }
    // An empty list means that the table is as expected. The caller adds the list's length to its
    // count of problems, so each entry must stand for one.
    return problems;
}

// Expects that find() has just succeeded on the catalogue: labels and copies() then belong to the
// record that was found.
void printRecord(Catalogue &cat)
{
    // Matched to cat.labels by position, so the captions must stay in the order of the labels
    // there.
    static const QString captions[Catalogue::LabelCount] = {QStringLiteral("题名："), QStringLiteral("ISBN："),
                                                            QStringLiteral("索书号："), QStringLiteral("著者："),
                                                            QStringLiteral("编目日期：")};
    for (int i = 0; i < Catalogue::LabelCount; ++i)
        out() << "  " << captions[i] << cat.labels[i] << "\n";
    // The copies arrive in portions and rowCount() covers the rows fetched so far. Without this
    // loop the number printed in the heading, and the list itself, could stop after the first
    // portion.
    CopyList *copies = cat.copies();
    while (copies->canFetchMore())
        copies->fetchMore();
    // Column headings in the order of CopyList's columns, since the cells below are read by the
    // same index.
    static const QString titles[CopyList::ColumnCount] = {QStringLiteral("图书条形码"), QStringLiteral("标志"),
                                                          QStringLiteral("存放地方"), QStringLiteral("注册入库日"),
                                                          QStringLiteral("初始登记日")};
    out() << "  复本信息 (" << copies->rowCount() << "):\n  "
          << QStringList(std::begin(titles), std::end(titles)).join(QLatin1Char('\t')) << "\n";
    for (int r = 0; r < copies->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < CopyList::ColumnCount; ++c)
            cells << copies->cellText(r, c).trimmed(); // blanks that fill a fixed-width column show as nothing
        out() << "  " << cells.join(QLatin1Char('\t')) << "\n";
    }
}

// The component set up as the program sets it up: the profile read when it
// connects, the build's fallbacks where the profile has nothing.
void ConnectLikeTheProgram(Database &db)
{
    // The fallback goes in first, so that it remains for whatever the profile does not supply when
    // the hook runs. The hook refers to db by reference, so db must still exist whenever it
    // connects.
    ConfigureLibDbFallback(db);
    db.beforeConnect = [&db] {
        ConfigureLibDbFromProfile(db);
    };
}

// The journal corrections go into, as a correction needs it: the shared one
// when the connected database holds it, else this user's file; 1 when it
// fails.
int checkJournal(bool connected)
{
    // Names the journal in the result line. It starts as the user's file and is replaced before
    // shared.check() runs, so that a failure of that check is reported against the shared journal.
    QString path = Journal::defaultPath();
    try {
        // Without a connection the database must not be asked, and the test stops at "connected".
        // That is how check() gets a report on the user's file after a failed connect.
        if (connected && HoldsSharedJournal(QStringLiteral("LibDB"))) {
            SharedJournal shared(QStringLiteral("LibDB"));
            path = QStringLiteral("shared, in the library database (zentor_journal_entry, zentor_journal_row)");
            shared.check();
        } else {
            LocalJournal journal(path);
            journal.check();
        }
    } catch (const ZentorError &e) {
        // The result line is flushed before the reason goes to standard error, so that on a
        // terminal the two appear in this order.
        out() << "journal:     " << path << ": FAILED\n";
        out().flush();
        // The journal's own words name the package when the driver is missing.
        err() << "zentor-admin: " << e.message() << "\n";
        err().flush();
        return 1;
    }
    out() << "journal:     " << path << ": ok\n";
    out().flush();
    // 0 or 1, so that check() can start its count of problems with the result.
    return 0;
}

// Stops early only where nothing more could be learnt: a wrong command line, an unusable profile
// or a failed connection. From there on each finding adds to a count and the check continues, so
// that one run shows everything that needs attention.
int check(const QStringList &args)
{
    QString barcode;
    bool haveBarcode = false;
    for (const QString &a : args) {
        // An argument beginning with "-" is treated as an option, and check has none of its own,
        // so a barcode can't begin with that character here.
        if (a.startsWith(QLatin1String("-")))
            return usage(QStringLiteral("check: unknown option '%1'").arg(a));
        if (haveBarcode)
            return usage(QStringLiteral("check takes at most one barcode"));
        barcode = a;
        haveBarcode = true;
    }
    QString why;
    if (!profileFileReadable(&why))
        return fail(why);

    // The program's own steps: the fallback first, the profile read just
    // before connecting.
    Database db(QStringLiteral("LibDB"));
    // Set before connecting, so that db already has a data source and user if the profile supplies
    // none.
    ConfigureLibDbFallback(db);
    // A profile that can't be read is reported as such, naming the value,
    // before anything connects.
    {
        // The object loaded here is thrown away; the call is made for its exception, which comes
        // with the name of the bad value. A profile that doesn't exist is no error at this point,
        // because the fallback is used then.
        ConnectionProfile probe;
        QString failedValue;
        try {
            ConnectionProfile::load(probe, &failedValue);
        } catch (const ZentorError &e) {
            return fail(describe(e, failedValue));
        }
    }
    // Set by the hook during open() and read afterwards, in the success report as well as the
    // failure report. It has to be declared outside the lambda and captured by reference; while it
    // is false the output adds that the fallback was used.
    bool fromProfile = false;
    db.beforeConnect = [&] {
        fromProfile = ConfigureLibDbFromProfile(db);
    };

    // Flushed before connecting, because a connection attempt may wait for a while and the user
    // should already see which profile is meant.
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
        // An error of another kind comes from the steps before the connection, such as reading the
        // profile in the hook. Asking the ODBC driver for diagnostics would not explain it.
        if (e.kind() != ZentorError::Kind::Database)
            return fail(describe(e));
        // Without the database, the journal is this desk's file.
        checkJournal(false);
        out() << "data source: " << db.aliasName()
              << (fromProfile ? QString() : QStringLiteral(" (no profile: the build's fallback)")) << "\n"
              << "user:        " << db.userName() << "\n";
        // Empty when the driver manager doesn't know the name. That is the one cause of a failed
        // connect which can be told for certain here, so it is also repeated on standard error
        // below.
        const std::optional<QString> driver = OdbcInfo::dataSourceDriver(db.aliasName());
        out() << "driver:      " << (driver ? *driver : QStringLiteral("(no such data source)")) << "\n";
        out() << "connect:     FAILED after " << timer.elapsed() << " ms\n";
        out().flush();
        // Diagnostics carry the SQLSTATE and the native code, which tell a refused login from an
        // unreachable server. When there are none, the error's own message is printed, so the
        // reason is not left out.
        const QList<OdbcInfo::Diagnostic> diags = OdbcInfo::connectDiagnostics(db);
        if (diags.isEmpty()) {
            err() << "zentor-admin: database: " << e.message() << "\n";
        } else {
            for (const OdbcInfo::Diagnostic &d : diags) {
                // Line breaks become spaces and runs of blanks shrink to one, so each diagnostic
                // takes exactly one line of standard error.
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
        return Failure;
    }
    // Read before the server is asked for its details, so that the time printed covers the
    // connection and not those questions.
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
    // A barcode that no copy carries, and a lookup that throws, each count as one problem, so a
    // mistyped barcode alone makes the exit status 1. The checks of tables and rights follow in
    // either case.
    if (haveBarcode) {
        Catalogue cat(QStringLiteral("LibDB"));
        try {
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
    for (const TableUse &t : Tables) {
        const QStringList found = checkTable(t);
        // Each finding counts: a table that lacks two columns and has a third of a wrong kind adds
        // 3 to the result.
        problems += int(found.size());
        out() << "  " << QLatin1String(t.name) << ": "
              << (found.isEmpty() ? QStringLiteral("ok") : found.join(QLatin1String("; "))) << "\n";
    }

    // The name the server gives for the login is preferred over the one in the profile, since
    // rights are recorded under the server's name for it. The profile's name is the substitute
    // when the driver reports none.
    const QString user = server.userName.isEmpty() ? db.userName() : server.userName;
    out() << "rights of " << (user.isEmpty() ? QStringLiteral("(no user name)") : user) << ":\n";
    for (const TableUse &t : Tables) {
        const std::optional<QStringList> held = OdbcInfo::tablePrivileges(db, QLatin1String(t.name), user);
        out() << "  " << QLatin1String(t.name) << ": ";
        // No answer from the driver is not the same as a missing right: it is printed but not
        // counted, so "result: ok" remains possible with a driver that lists no privileges.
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
            // Reached when the table as a whole has no UPDATE right. For lib_tiaoma the columns
            // asked about are tm_logdate, tm_initdate and tm_yydate. If just tm_yydate lacks the
            // right, the report says "UPDATE of tm_yydate"; if all three lack it, it says plain
            // "UPDATE".
            QStringList columns;
            for (const ColumnUse &c : t.columns)
                if (c.need == Need::Date)
                    columns << QLatin1String(c.name);
            // Its need in Tables is Any, so the loop above passes it over, yet its right matters
            // as much as that of the Date columns. Removing duplicates afterwards keeps the count
            // right should it ever be listed as a Date there.
            if (QLatin1String(t.name) == QLatin1String("lib_tiaoma"))
                columns << QStringLiteral("tm_yydate");
            columns.removeDuplicates();
            QStringList notWritable;
            for (const QString &c : std::as_const(columns)) {
                const std::optional<QStringList> onColumn =
                    OdbcInfo::columnPrivileges(db, QLatin1String(t.name), c, user);
                // Unlike at table level, no answer about a single column counts as not writable:
                // the driver has already shown that it can list privileges, and the table's own
                // list lacked UPDATE.
                if (!onColumn || !onColumn->contains(QLatin1String("UPDATE")))
                    notWritable << c;
            }
            if (!notWritable.isEmpty())
                missing << (notWritable.size() == columns.size()
                                ? QStringLiteral("UPDATE")
                                : QStringLiteral("UPDATE of %1").arg(notWritable.join(QLatin1String(", "))));
        }
        // SELECT and UPDATE count as one problem each. "UPDATE of" several columns is still a
        // single entry in the list.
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
    // The exit status follows the same count as the result line, so a script need not read the
    // text.
    return problems == 0 ? Success : Failure;
}

// Each arg() fills the lowest markers still open: the first call takes %1 to %3, the next ones %4,
// %5 and %6. The order of the calls therefore matters. It also needs the application version,
// which main sets before it handles --version.
QString versionText()
{
    return QStringLiteral("zentor-admin %1\nfallback data source %2, user %3; login timeout %4 s, statement timeout "
                          "%5 s; profile file %6\n")
        .arg(QCoreApplication::applicationVersion(), QString::fromUtf8(BuildSettings::DefaultAlias),
             QString::fromUtf8(BuildSettings::DefaultUser))
        .arg(BuildSettings::LoginTimeoutSeconds)
        .arg(BuildSettings::StatementTimeoutSeconds)
        .arg(QString::fromUtf8(BuildSettings::DefaultRegistryFile));
}

// Takes "--file PATH" out of `args`; the journal file to use.
bool journalFile(QStringList &args, QString &path, QString &problem, bool *given = nullptr)
{
    // The default is stored before anything else, so path is usable on every successful return,
    // and given tells the caller whether the user chose it.
    path = Journal::defaultPath();
    if (given)
        *given = false;
    // Finds the first "--file" wherever it stands, so the option may come before or after the
    // command's other arguments.
    const qsizetype i = args.indexOf(QStringLiteral("--file"));
    if (i < 0)
        return true;
    if (i + 1 >= args.size()) {
        problem = QStringLiteral("--file needs a path");
        return false;
    }
    path = args.at(i + 1);
    // Removes the option together with its value, so the caller sees its own arguments only:
    // "--file x 7" leaves "7" in args and x in path. A second --file stays behind and is refused
    // by the caller.
    args.remove(i, 2);
    if (given)
        *given = true;
    return true;
}

// The journal the program would use: with --file that file; else the shared
// journal when the database of the profile holds it, this user's file when it
// doesn't or can't be reached (said on standard error, with which one).
std::unique_ptr<Journal> journalInUse(Database &db, const QString &path, bool fileGiven, bool needDatabase)
{
    // Without --file the profile's database is tried first, since it decides whether the shared
    // journal is used.
    if (!fileGiven) {
        ConnectLikeTheProgram(db);
        try {
            db.open();
        } catch (const ZentorError &e) {
            // Taking entries back writes to the library, so without a database there is nothing to
            // fall back to and the error goes on to the caller. Listing can do with the local
            // file, but only when the connection failed; a broken profile is still an error.
            if (needDatabase || e.kind() != ZentorError::Kind::Database)
                throw;
            err() << "zentor-admin: the database can't be reached (" << e.message().simplified()
                  << "); this desk's journal: " << path << "\n";
            err().flush();
            return std::make_unique<LocalJournal>(path);
        }
        std::unique_ptr<Journal> j = JournalFor(QStringLiteral("LibDB"), path);
        // Written to standard error, so that the output of "journal list --csv" holds nothing but
        // the table.
        err() << "zentor-admin: journal: " << (j->isShared() ? QStringLiteral("shared, ") : QString()) << j->location()
              << "\n";
        err().flush();
        return j;
    }
    // With a file named, the database is opened only for a command that writes to it. Listing a
    // named file thus works on a computer that has no connection at all.
    if (needDatabase) {
        ConnectLikeTheProgram(db);
        db.open();
    }
    return std::make_unique<LocalJournal>(path);
}

// Takes its arguments by value, because journalFile removes what it has used from the list.
int journalList(QStringList args)
{
    QString path, problem;
    bool fileGiven = false;
    if (!journalFile(args, path, problem, &fileGiven))
        return usage(problem);
    JournalFilter filter;
    QDateTime since;
    bool csv = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--csv")) {
            csv = true;
        } else if (a == QLatin1String("--since") || a == QLatin1String("--dsn") || a == QLatin1String("--computer")
                   || a == QLatin1String("--user")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("%1 needs a value").arg(a));
            // Moves the index on to the value, so the loop doesn't look at it again as an option.
            // The three text filters are stored as given; what remains below is --since.
            const QString v = args.at(++i);
            if (a == QLatin1String("--dsn")) {
                filter.dataSource = v;
                continue;
            }
            if (a == QLatin1String("--computer")) {
                filter.computer = v;
                continue;
            }
            if (a == QLatin1String("--user")) {
                filter.osUser = v;
                continue;
            }
            // Tried as a date with a time first, then as a date alone, which stands for midnight
            // local time: "2024-05-01" lists entries from 00:00 of that day on. Text that fits
            // neither is refused rather than ignored, since the list would otherwise be longer
            // than the user asked for.
            since = QDateTime::fromString(v, Qt::ISODate);
            if (!since.isValid()) {
                const QDate d = QDate::fromString(v, Qt::ISODate);
                if (d.isValid())
                    since = QDateTime(d, QTime(0, 0));
            }
            if (!since.isValid())
                return usage(QStringLiteral("--since: '%1' is not a date (yyyy-MM-dd)").arg(v));
        } else {
            return usage(QStringLiteral("journal list: unknown argument '%1'").arg(a));
        }
    }
    // Declared ahead of the journal so that it is destroyed after it: a shared journal works
    // through this connection, which it knows by the name "LibDB".
    Database db(QStringLiteral("LibDB"));
    try {
        std::unique_ptr<Journal> inUse = journalInUse(db, path, fileGiven, false);
        // Applies to a local journal only; a shared one has no file. The message tells a user who
        // has corrected nothing yet, or mistyped --file, why there is nothing to list.
        if (!inUse->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        Journal &journal = *inUse;
        if (csv) {
            // A page at a time: a long journal needs no more memory than a short one.
            out().flush();
            // A second device on the same stdout, because the export writes bytes to a QIODevice
            // and not to a text stream. Whatever out() still held had to be written first, or it
            // would end up after the table.
            QFile stdoutFile;
            if (!stdoutFile.open(stdout, QIODevice::WriteOnly))
                return fail(QStringLiteral("standard output can't be written"));
            // The same filters as the plain list. They are copied one by one, so a new filter has
            // to be added here too or the CSV would not respect it.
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
            // The field after the title depends on the entry: a correction shows the date it
            // wrote, while an undo or a redo shows that word instead. The batch is appended at the
            // end, and only for an entry that has one, so the fields before it keep their places.
            out() << e.id << "  " << e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << "  " << e.computer << "  "
                  << e.osUser << "  " << e.dataSource << "  " << e.barcode << "  " << e.title << "  "
                  << (e.isUndo()   ? QStringLiteral("撤销")
                      : e.isRedo() ? QStringLiteral("重做")
                                   : DateText(e.newDate))
                  << "  " << e.choicesText() << "  " << e.copyRowCount << "  " << e.stateText()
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
    // Entries outside any batch carry an empty identifier, so an empty one must not be looked up:
    // it names no batch.
    if (batch.isEmpty())
        return usage(QStringLiteral("journal undo: --batch needs a batch identifier"));
    Database db(QStringLiteral("LibDB"));
    try {
        std::unique_ptr<Journal> journal = journalInUse(db, path, fileGiven, true);
        if (!journal->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        // Read before anything is taken back, for three uses: to refuse an unknown identifier, to
        // tell an undo from a redo, and to print the size of the batch.
        const QList<JournalEntry> entries = journal->batchEntries(batch);
        if (entries.isEmpty())
            return fail(QStringLiteral("journal undo: no batch %1 in %2").arg(batch, journal->location()));
        // Taking back a batch of undos writes the corrections again, so the output then speaks of
        // a redo. One entry is enough to tell which it is.
        const bool redo = entries.last().isUndo();
        BatchRun run(QStringLiteral("LibDB"), journal.get());
        QStringList failures;
        // An entry that can't be taken back is added to failures and the rest go on. The result
        // identifies the new batch, whose entries are then read back from the journal, so the
        // totals come from what was recorded.
        const QString made = run.takeBackBatch(batch, failures);
        int values = 0, alone = 0;
        const QList<JournalEntry> madeEntries = journal->batchEntries(made);
        for (const JournalEntry &e : madeEntries) {
            // The number of dates written in each copy row. With both dates chosen, an entry of 3
            // copy rows counts 3 x 2 = 6 values, and 7 if its cataloguing date was written as
            // well.
            const int perRow = (e.choices.initialRegistrationDate ? 1 : 0) + (e.choices.shelvingDate ? 1 : 0);
            // A step that was not applied adds nothing, and a cataloguing date that was left alone
            // is counted with the others left alone instead.
            values += (e.catalogueStep == StepState::Applied && !e.catalogueLeftAlone ? 1 : 0)
                      + (e.copyStep == StepState::Applied ? e.copyRowCount * perRow : 0);
            alone += e.leftAloneCount + (e.catalogueLeftAlone ? 1 : 0);
        }
        out() << (redo ? "redone: batch " : "undone: batch ") << batch << " (" << entries.size() << " entries), "
              << madeEntries.size() << (redo ? " redo entries" : " undo entries") << " as batch " << made << ", "
              << values << " values written back, " << alone << " left alone\n";
        out().flush();
        for (const QString &f : std::as_const(failures))
            err() << "zentor-admin: not taken back: " << f << "\n";
        err().flush();
        // The entries that could be taken back stay so; the exit status is 1 as soon as one of
        // them failed.
        return failures.isEmpty() ? Success : Failure;
    } catch (const ZentorError &e) {
        return fail(describe(e));
    }
}

int journalUndo(QStringList args)
{
    QString path, problem;
    bool fileGiven = false;
    if (!journalFile(args, path, problem, &fileGiven))
        return usage(problem);
    // "--file PATH" has been removed by now, so the batch form is exactly these two arguments in
    // this order.
    if (args.size() == 2 && args.first() == QLatin1String("--batch"))
        return journalUndoBatch(args.at(1), path, fileGiven);
    // Catches the remaining mixtures, such as --batch without a value or together with an entry
    // number, which would otherwise get a message about entry numbers.
    if (args.contains(QLatin1String("--batch")))
        return usage(QStringLiteral("journal undo: --batch needs one batch identifier, and no entry number"));
    if (args.size() != 1)
        return usage(QStringLiteral("journal undo takes one entry number"));
    bool ok = false;
    const qint64 id = args.first().toLongLong(&ok);
    // Refuses text that isn't a whole number, as well as zero and negative numbers; zero stands
    // for "no entry" where entries are linked to each other.
    if (!ok || id <= 0)
        return usage(QStringLiteral("journal undo: '%1' is not an entry number").arg(args.first()));
    Database db(QStringLiteral("LibDB"));
    try {
        std::unique_ptr<Journal> journal = journalInUse(db, path, fileGiven, true);
        if (!journal->isShared() && !QFileInfo::exists(path))
            return fail(QStringLiteral("no journal at %1").arg(path));
        Catalogue catalogue(QStringLiteral("LibDB"));
        // The catalogue is given a bare pointer; the journal still belongs to the unique_ptr
        // above, which is declared first and so outlives the catalogue. It must be set before
        // takeBack(), which looks the entry up and records its result there.
        catalogue.setJournal(journal.get());
        const TakeBackResult r = catalogue.takeBack(id);
        // The plan tells what was done: taking back an undo is a redo, and the wording of the
        // output follows from it.
        const bool redo = r.plan.kind == EntryKind::Redo;
        out() << (redo ? "redone: undo entry " : "undone: entry ") << id << " (" << r.barcode << " " << r.title << "), "
              << (redo ? "redo entry " : "undo entry ") << r.entryId << ", " << r.restored() << " copy rows restored\n";
        // The cataloguing date is reported only if the entry covered it. Its fate selects one of
        // three lines: written back, left alone because it has changed since, or the record no
        // longer exists.
        const TakeBackPlan &p = r.plan;
        if (p.catalogueCovered && p.catalogueFate == RowFate::Write)
            out() << "cataloguing date: " << StoredValueText(p.catalogueFrom) << " -> "
                  << StoredValueText(p.catalogueTo) << "\n";
        if (p.catalogueCovered && p.catalogueFate == RowFate::LeftAlone)
            out() << "left alone: cataloguing date, now " << StoredValueText(p.catalogueNow) << "\n";
        if (p.catalogueCovered && p.catalogueFate == RowFate::Gone)
            out() << "left alone: the record is gone\n";
        // Copy rows that were written are only counted in the first line; listed here are those
        // left alone or gone, because these are the ones the user may want to look into.
        for (const TakeBackPlan::Row &row : p.rows) {
            if (row.fate == RowFate::Gone)
                out() << "left alone: " << TrimText(row.barcode) << ", gone\n";
            else if (row.fate == RowFate::LeftAlone)
                out() << "left alone: " << TrimText(row.barcode) << ", now " << StoredValueText(row.nowInit) << " / "
                      << StoredValueText(row.nowLog) << "\n";
        }
        out().flush();
    } catch (const ZentorError &e) {
        return fail(describe(e));
    }
    return Success;
}

// ---- journal push -----------------------------------------------------------

// Copies this desk's entries of the profile's data source into the shared
// journal, oldest first, each once: an entry already there (the same
// identifier) is only marked. An undo's link to what it took back is carried
// over to the copies' numbers.
int journalPush(QStringList args)
{
    QString path, problem;
    if (!journalFile(args, path, problem))
        return usage(problem);
    if (!args.isEmpty())
        return usage(QStringLiteral("journal push: unknown argument '%1'").arg(args.first()));
    // Tested before connecting: without a local file there is nothing to copy, whatever the
    // database holds.
    if (!QFileInfo::exists(path))
        return fail(QStringLiteral("no journal at %1").arg(path));
    Database db(QStringLiteral("LibDB"));
    ConnectLikeTheProgram(db);
    try {
        db.open();
        // Push does not create the tables; the message names the command that does and whose task
        // it is.
        if (!HoldsSharedJournal(QStringLiteral("LibDB")))
            return fail(QStringLiteral("journal push: %1 holds no shared journal; its owner creates it with "
                                       "'zentor-admin journal setup'")
                            .arg(db.aliasName()));
        LocalJournal local(path);
        SharedJournal shared(QStringLiteral("LibDB"));
        int copied = 0, found = 0;
        // Works through portions of 100. Marking an entry with setPushed() takes it out of what
        // unpushed() returns, and that is what ends the loop: 250 entries come as 100, 100, 50 and
        // then none. A path through the inner loop that left an entry unmarked would make it come
        // back forever.
        for (;;) {
            const QList<JournalEntry> part = local.unpushed(db.aliasName(), 100);
            if (part.isEmpty())
                break;
            // A copy on purpose, since the links are rewritten before the entry is added to the
            // shared journal.
            for (JournalEntry e : part) {
                const qint64 localId = e.id;
                // The uid is the same in both journals while the numbers differ. Zero means not
                // there yet. An entry that is found was copied by a push that stopped before
                // marking it, for example, and only the mark is made up for.
                qint64 sharedId = shared.idOf(e.uid);
                if (sharedId != 0) {
                    ++found;
                } else {
                    // Its target was copied before it (a smaller number).
                    const qint64 target = e.undoes ? local.pushedAs(e.undoes) : 0;
                    // Links are numbers, and each journal has its own. Say local entry 4 was
                    // undone by 7: 4 is copied as 31; for 7, pushedAs(4) gives 31, the copy
                    // becomes 32 with undoes = 31, and setUndone(31, 32) completes the other
                    // direction. That is why undoneBy is cleared first: it still holds a local
                    // number.
                    e.undoes = target;
                    e.undoneBy = 0;
                    sharedId = shared.addCopy(e);
                    if (target)
                        shared.setUndone(target, sharedId);
                    ++copied;
                }
                // Comes last, after the copy exists. If the command stops in between, the next
                // push finds the uid in the shared journal and adds no second copy.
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

// ---- batch ------------------------------------------------------------------

// Prints the preview of a batch of barcodes from a file, as the batch window
// shows it; with --apply, writes it as the window does, journaled as one
// batch. Exit status 0 when every line was written or needs nothing (listed
// twice, covered by another line, holding the date already).
int batchCommand(const QStringList &args)
{
    QString file, dateText;
    // All choices start switched off, so a date that wasn't named on the command line is not
    // touched.
    DateChoices choices{false, false, false, false};
    bool apply = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--file") || a == QLatin1String("--date")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("batch: %1 needs a value").arg(a));
            (a == QLatin1String("--file") ? file : dateText) = args.at(++i);
        } else if (a == QLatin1String("--catalogue")) {
            choices.catalogueDate = true;
        } else if (a == QLatin1String("--initial")) {
            choices.initialRegistrationDate = true;
        } else if (a == QLatin1String("--shelving")) {
            choices.shelvingDate = true;
        } else if (a == QLatin1String("--all-copies")) {
            choices.allCopies = true;
        } else if (a == QLatin1String("--apply")) {
            apply = true;
        } else {
            return usage(QStringLiteral("batch: unknown argument '%1'").arg(a));
        }
    }
    if (file.isEmpty() || dateText.isEmpty())
        return usage(QStringLiteral("batch needs --file FILE and --date yyyy-MM-dd"));
    // Only the one form is accepted, and the date must exist: 2024-02-30 is refused here, before a
    // connection is made.
    const QDate date = QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return usage(QStringLiteral("batch: '%1' is not a date in the form yyyy-MM-dd").arg(dateText));
    // --all-copies alone is not enough: it widens which copies are written but chooses no date.
    if (!choices.catalogueDate && !choices.initialRegistrationDate && !choices.shelvingDate)
        return usage(QStringLiteral("batch: choose the dates to change: --catalogue, --initial, --shelving"));

    Database db(QStringLiteral("LibDB"));
    try {
        // The file is read before connecting, so one that can't be read fails without involving
        // the database.
        const QStringList barcodes = BatchBarcodesOfFile(file);
        // --file names the barcodes in this command, so the journal can't be chosen: "not given"
        // is passed and the program's own journal is used. The database is required even for a
        // preview, because the values shown are looked up there.
        std::unique_ptr<Journal> journal = journalInUse(db, Journal::defaultPath(), false, true);
        BatchList list;
        // Kept in step with the list: entry i of lines belongs to entry i of list, which the loop
        // with setFound() relies on when it puts the results back by index.
        QList<BatchLine> lines;
        for (const QString &b : barcodes)
            lines << list.line(list.add(b));
        // The order matters from here on: the lines are looked up, the results and the copies go
        // back into the list, and classify() runs on the completed list. The preview, the totals
        // and the writing all use what it decided.
        BatchLookup lookup(QStringLiteral("LibDB"));
        list.setTextDates(lookup.textDates());
        const QHash<QString, QList<BatchCopy>> copies = lookup.lookUp(lines);
        for (qsizetype i = 0; i < lines.size(); ++i)
            list.setFound(int(i), lines.at(i));
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            list.setCopies(it.key(), it.value());
        list.classify(choices);

        // Lines that begin with "#" are headings, remarks and totals; the ones without it are the
        // changes, so the two are easy to separate.
        out() << "# line\tbarcode\trecord\ttitle\tdate\tnow\tnew\tchange\n";
        for (const QString &row : BatchPreviewText(list, choices, date))
            out() << row << "\n";
        for (int i = 0; i < list.size(); ++i) {
            // Lines that will write nothing are listed with their reason. The number is the place
            // in the list of barcodes, counted from 1.
            const BatchLine &l = list.line(i);
            if (!l.writes())
                out() << "# line " << i + 1 << " " << l.barcode << ": " << BatchLineStateText(l) << "\n";
        }
        const BatchTotals t = list.totals(choices, date);
        out() << "# " << t.lines << " lines: " << t.values << " values to change in " << t.records << " records and "
              << t.copies << " copies, " << t.unchanged << " unchanged; " << t.unknown << " unknown, " << t.repeated
              << " listed twice or covered, " << t.failed << " lookups failed\n";
        out().flush();
        // Unknown barcodes and failed lookups make the batch incomplete. Lines listed twice,
        // covered by another line or holding the date already do not, as nothing remains to be
        // done for them.
        bool complete = t.unknown == 0 && t.failed == 0;
        // A preview ends here, before the object that writes is even created.
        if (!apply)
            return complete ? Success : Failure;

        BatchRun run(QStringLiteral("LibDB"), journal.get());
        const int written = run.apply(list, choices, date, nullptr, [](int, int done, int total) {
            // Reports every hundredth record and the last one: 250 records give lines at 100, 200
            // and 250. It goes to standard error, so the output remains the preview and the
            // result.
            if (done % 100 == 0 || done == total) {
                err() << "zentor-admin: batch: " << done << " of " << total << " records\n";
                err().flush();
            }
        });
        int failed = 0;
        // Results are read from the list, where the run has noted an outcome and a message for
        // each line; a record that failed did not stop the others.
        for (int i = 0; i < list.size(); ++i) {
            const BatchLine &l = list.line(i);
            if (l.outcome == LineOutcome::Failed) {
                ++failed;
                out() << "failed: line " << i + 1 << " " << l.barcode << ": " << l.message.simplified() << "\n";
            }
        }
        out() << "batch " << run.batchId() << ": " << written << " records written, " << failed << " failed"
              << "; take it back with the history window (F6, Ctrl+Z on the batch)\n";
        out().flush();
        // Combines both stages: a batch whose writes all succeeded still ends with 1 if a line was
        // unknown in the preview.
        complete = complete && failed == 0;
        return complete ? Success : Failure;
    } catch (const ZentorError &e) {
        return fail(QStringLiteral("batch: %1").arg(describe(e)));
    }
}

// ---- journal setup ----------------------------------------------------------

// The journal of corrections shared by every desk lives in these tables of
// the library database; their scripts (scripts/schema/journal-<engine>.sql)
// are compiled in, so the command needs no source tree and no data folder.
const char *const SharedJournalTables[] = {"zentor_journal_entry", "zentor_journal_row"};

// Links an engine to the name used for it in three places: the --engine option, the file name of
// its script and the path of its rights script.
struct EngineName {
    const char *name;
    Database::Engine engine;
};

// An engine not listed here has no name, and journalSetup then refuses to create tables in it. A
// new entry needs a compiled-in script of the same name.
const EngineName EngineNames[] = {{"sqlite", Database::Engine::SQLite},
                                  {"postgresql", Database::Engine::PostgreSQL},
                                  {"mariadb", Database::Engine::MariaDB},
                                  {"sqlserver", Database::Engine::SqlServer}};

// The empty result is how journalSetup recognises an engine it has no script for.
QString engineName(Database::Engine engine)
{
    for (const EngineName &e : EngineNames)
        if (e.engine == engine)
            return QLatin1String(e.name);
    return {};
}

// Reads from the resources compiled into the program. An empty result means that no script exists
// under that name, and journalSetup also uses this to test the value of --engine.
QString sharedJournalScript(const QString &engine)
{
    QFile f(QStringLiteral(":/schema/journal-%1.sql").arg(engine));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The statements of a script: each ends with ";" at the end of a line; lines
// that begin with "--" are comments.
QList<QStringList> scriptStatements(const QString &script)
{
    // Each statement is kept as its list of lines. "create table t (", "  id integer", ");"
    // becomes one statement whose last line is ")". A semicolon in the middle of a line does not
    // end a statement, and neither does one followed by a comment.
    QList<QStringList> statements;
    QStringList lines;
    for (const QString &line : script.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        // Indentation is kept, but blanks at the end go, including the carriage return of a
        // Windows line end. The semicolon is then surely the last character, and the chop(1) below
        // removes it and nothing else.
        QString kept = line;
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        lines << kept;
        if (trimmed.endsWith(QLatin1Char(';'))) {
            lines.last().chop(1);
            statements << lines;
            lines.clear();
        }
    }
    // Keeps a last statement that has no semicolon, instead of dropping it silently.
    if (!lines.isEmpty())
        statements << lines;
    return statements;
}

// The table a "create table" statement makes, or nothing.
QString createdTable(const QStringList &statement)
{
    // Only the first line is looked at, so a script must put "create table NAME" there, with a
    // blank after the name. "create table dbo.zentor_journal_entry (" gives
    // "dbo.zentor_journal_entry": the owner is kept, because the drop statement uses the name as
    // it stands.
    const QStringList words = statement.value(0).simplified().split(QLatin1Char(' '));
    if (words.size() < 3 || words.at(0).compare(QLatin1String("create"), Qt::CaseInsensitive) != 0
        || words.at(1).compare(QLatin1String("table"), Qt::CaseInsensitive) != 0)
        return {};
    return words.at(2);
}

// Asked of the driver's catalogue, so that a missing table is no failed
// statement (and no warning from the driver).
bool tableExists(const Database &db, const QString &table)
{
    // Compared without regard to case, since engines differ in how they store names that were not
    // quoted.
    for (const QString &t : db.connection().tables())
        if (t.compare(table, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int journalSetup(const QStringList &args)
{
    // With --print nothing is created, whichever of the two print paths below is taken.
    bool print = false;
    QString engine;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--print")) {
            print = true;
        } else if (a == QLatin1String("--engine")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("journal setup: --engine needs sqlite, postgresql, mariadb or sqlserver"));
            engine = args.at(++i);
            // The name is valid if a script exists for it, so the engines accepted are those whose
            // scripts are compiled in.
            if (sharedJournalScript(engine).isEmpty())
                return usage(
                    QStringLiteral("journal setup: unknown engine '%1' (sqlite, postgresql, mariadb or sqlserver)")
                        .arg(engine));
        } else {
            return usage(QStringLiteral("journal setup: unknown argument '%1'").arg(a));
        }
    }
    // With the engine named, the script can be printed without a profile or a connection, which is
    // what an administrator needs on a computer that can't reach the database.
    if (print && !engine.isEmpty()) {
        out() << sharedJournalScript(engine);
        out().flush();
        return Success;
    }

    QString why;
    if (!profileFileReadable(&why))
        return fail(why);
    Database db(QStringLiteral("LibDB"));
    ConnectLikeTheProgram(db);
    try {
        db.open();
    } catch (const ZentorError &e) {
        return fail(QStringLiteral("journal setup: %1").arg(describe(e)));
    }
    const QString where = db.aliasName();
    const QString connected = engineName(db.engine());
    // Connected, but to an engine without a script. Its own product name is put in the message to
    // help in choosing the nearest one for --print.
    if (connected.isEmpty()) {
        return fail(QStringLiteral("journal setup: the data source %1 is %2, for which there is no journal script; "
                                   "name the engine it is like with --print --engine and run the script yourself")
                        .arg(where, OdbcInfo::serverInfo(db).dbmsName));
    }
    // An --engine that contradicts the connected database suggests that the profile points
    // somewhere else than the user thinks, so nothing is done.
    if (!engine.isEmpty() && engine != connected) {
        return fail(QStringLiteral("journal setup: the data source %1 is %2, not %3; nothing was created")
                        .arg(where, connected, engine));
    }
    const QString script = sharedJournalScript(connected);
    // Reached with --print alone, as the form with an engine has returned above; the connection
    // served only to learn the engine.
    if (print) {
        out() << script;
        out().flush();
        return Success;
    }

    // Together with hasBatchColumn this settles what follows: both tables without the column are
    // extended, any other table found means a refusal, and none at all leads to the creation
    // below.
    QStringList present;
    for (const char *table : SharedJournalTables)
        if (tableExists(db, QLatin1String(table)))
            present << QLatin1String(table);
    // Tables made before batches get their column and its index, and
    // nothing else changes.
    // Asked with a statement that reads no row: the driver's catalogue
    // doesn't list the columns on every engine.
    const bool hasBatchColumn = [&db] {
        // A plain QSqlQuery, because exec() reports failure by returning false, and failure is an
        // ordinary answer here. It is also false when the table itself is missing, so the result
        // means something only together with the tables found. The query ends with the lambda,
        // before any table is altered.
        QSqlQuery probe(db.connection());
        return probe.exec(
            QStringLiteral("select batch_uid from %1 where 1=0").arg(QLatin1String(SharedJournalTables[0])));
    }();
    if (present.size() == int(std::size(SharedJournalTables)) && !hasBatchColumn) {
        const QString table = QLatin1String(SharedJournalTables[0]);
        // On SQL Server the tables are addressed with their owner, dbo; the other engines use the
        // bare name.
        const QString owner = db.engine() == Database::Engine::SqlServer ? QStringLiteral("dbo.") : QString();
        // The column must come first, since the index is built on it.
        for (const QString &statement :
             {QStringLiteral("alter table %1%2 add batch_uid varchar(40)").arg(owner, table),
              QStringLiteral("create index ix_zentor_journal_entry_batch on %1%2 (batch_uid, id)").arg(owner, table)}) {
            Query q(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
            q.setSql({statement});
            try {
                q.execSql();
            } catch (const ZentorError &e) {
                return fail(QStringLiteral("journal setup: %1 failed in %2 (%3): %4\n"
                                           "The statements run as the profile's login (%5), which must own the "
                                           "tables.")
                                .arg(statement, where, connected, e.message().simplified(), db.userName()));
            }
        }
        out() << "journal setup: added the column batch_uid (batch corrections) to " << table << " in " << where << " ("
              << connected << ")\n";
        out().flush();
        return Success;
    }
    // Here either one table is missing or both are complete. In neither case is it this command's
    // place to change them, so it names those it found and stops.
    if (!present.isEmpty()) {
        return fail(QStringLiteral("journal setup: %1 already in %2 (%3); nothing was created or changed")
                        .arg(present.join(QLatin1String(", "))
                                 + (present.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")),
                             where, connected));
    }

    // Statement by statement; should one fail (a login that may not create
    // tables, most often), the tables made so far are dropped again, so that
    // nothing is left half set up.
    QStringList created;
    // Each statement gets a Query of its own, so that a failure can be blamed on that statement
    // and its first line quoted in the message.
    for (const QStringList &statement : scriptStatements(script)) {
        Query q(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
        q.setSql(statement);
        try {
            q.execSql();
        } catch (const ZentorError &e) {
            // Collects the tables whose drop failed, not those that were removed; the message
            // names them so that the owner can drop them by hand.
            QStringList undone;
            // Newest first: a table that refers to an earlier one has to go before it, or the
            // database may refuse the drop.
            for (auto t = created.crbegin(); t != created.crend(); ++t) {
                Query drop(QStringLiteral("journal setup"), QStringLiteral("LibDB"));
                drop.setSql({QStringLiteral("drop table %1").arg(*t)});
                try {
                    // An error here is noted and not passed on, so that the remaining tables are
                    // still tried and the message keeps the original cause.
                    drop.execSql();
                } catch (const ZentorError &) {
                    undone << *t;
                }
            }
            return fail(QStringLiteral("journal setup: %1 failed in %2 (%3): %4\n"
                                       "The statements run as the profile's login (%5), which must be allowed to "
                                       "create tables there: the database's owner. %6")
                            .arg(statement.value(0).simplified(), where, connected, e.message().simplified(),
                                 db.userName(),
                                 undone.isEmpty() ? QStringLiteral("Nothing was left created.")
                                                  : QStringLiteral("These could not be dropped again: %1.")
                                                        .arg(undone.join(QLatin1String(", ")))));
        }
        // Noted only after the statement has succeeded, so the cleanup doesn't try to drop a table
        // that was never made. Statements that create something else, such as an index, give an
        // empty name and need no entry.
        const QString table = createdTable(statement);
        if (!table.isEmpty())
            created << table;
    }
    QStringList names;
    // Keeps the part after the last dot, so "dbo.zentor_journal_row" is shown as
    // "zentor_journal_row", and a name without an owner stays as it is.
    for (const QString &t : std::as_const(created))
        names << t.section(QLatin1Char('.'), -1);
    out() << "journal setup: created " << names.join(QLatin1String(", ")) << " in " << where << " (" << connected
          << ")\n";
    // SQLite has no logins to give rights to, so the hint is left out there.
    if (db.engine() != Database::Engine::SQLite)
        out() << "next: give the program's login its rights on them, as the tables' owner: /usr/share/zentor/rights/"
              << connected << "-journal-grants.sql\n";
    out().flush();
    return Success;
}

} // namespace

// Handles help and version first, then passes control by the command's first word and, for profile
// and journal, its second. The words used are taken off the list, so each command sees only its
// own arguments, and what it returns is the exit status.
int main(int argc, char **argv)
{
    ReadTimeZoneOnce();
    // Must exist before the arguments are read and before the database drivers are used, and it
    // lives until main returns.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentor-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTOR_VERSION));
    QStringList args = QCoreApplication::arguments().mid(1);

    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // A help option anywhere after the command wins over the command itself, so adding -h to a
    // complete "batch --apply" line prints the help and writes nothing.
    if (command == QLatin1String("-h") || command == QLatin1String("--help") || args.contains(QLatin1String("--help"))
        || args.contains(QLatin1String("-h"))) {
        // Both markers are filled by one call, so a path that happens to contain "%2" is printed
        // as it is and not filled in again.
        out() << QString::fromUtf8(HelpText).arg(profileLocation(), Journal::defaultPath());
        return Success;
    }
    if (command == QLatin1String("--version")) {
        out() << versionText();
        return Success;
    }
    if (command == QLatin1String("profile")) {
        if (args.isEmpty())
            return usage(QStringLiteral("profile needs 'show' or 'set'"));
        const QString sub = args.takeFirst();
        if (sub == QLatin1String("show"))
            return profileShow(args);
        if (sub == QLatin1String("set"))
            return profileSet(args);
        return usage(QStringLiteral("unknown profile command '%1'").arg(sub));
    }
    if (command == QLatin1String("check"))
        return check(args);
    if (command == QLatin1String("batch"))
        return batchCommand(args);
    if (command == QLatin1String("journal")) {
        if (args.isEmpty())
            return usage(QStringLiteral("journal needs 'list', 'undo', 'setup' or 'push'"));
        const QString sub = args.takeFirst();
        if (sub == QLatin1String("list"))
            return journalList(args);
        if (sub == QLatin1String("undo"))
            return journalUndo(args);
        if (sub == QLatin1String("setup"))
            return journalSetup(args);
        if (sub == QLatin1String("push"))
            return journalPush(args);
        return usage(QStringLiteral("unknown journal command '%1'").arg(sub));
    }
    return usage(QStringLiteral("unknown command '%1'").arg(command));
}
