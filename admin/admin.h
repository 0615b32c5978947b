// zentor-admin: what the command groups (profile, check, journal, batch)
// share: the commands' declarations, from which the parser and the help are
// made, and the helpers every group uses.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>

class Database;
class Journal;
class ZentorError;

namespace Admin {

enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

QTextStream &out();
QTextStream &err();

// "zentor-admin: MESSAGE" and the hint to --help on standard error; Usage.
int usage(const QString &message);
// "zentor-admin: MESSAGE" on standard error; Failure.
int fail(const QString &message);

// Where the profile lives: the hive file, or the registry key on Windows.
QString profileLocation();
// What failed, named after the kind of the error: the profile (registry or
// stored-login form) or the database.
QString describe(const ZentorError &e, const QString &failedValue = {});
// False, with the reason, when the profile file exists but the program could
// not read it (and would connect with the build's fallback instead).
bool profileFileReadable(QString *why);
// The component set up as the program sets it up: the profile read when it
// connects, the build's fallbacks where the profile has nothing.
void ConnectLikeTheProgram(Database &db);
// The journal the program would use: with a file given, that file; else the
// shared journal when the database of the profile holds it, this user's file
// (`path`) when it doesn't or can't be reached (said on standard error, with
// which one). With `needDatabase`, an unreachable database is an error.
std::unique_ptr<Journal> journalInUse(Database &db, const QString &path, bool fileGiven, bool needDatabase);

// One parsed command line of a command: its options and its other words.
class Invocation
{
public:
    Invocation(const QString &name, const QCommandLineParser &parser) : m_name(name), m_parser(parser) {}
    // "profile set", "check", ...: the command's words, for messages.
    const QString &name() const { return m_name; }
    QStringList positional() const { return m_parser.positionalArguments(); }
    bool isSet(const QString &option) const { return m_parser.isSet(option); }
    // The last value given (an option given twice keeps the last).
    QString value(const QString &option) const { return m_parser.value(option); }

private:
    QString m_name;
    const QCommandLineParser &m_parser;
};

// A command as the parser and the help know it. Its options are declared
// once, here; the synopsis and the help are made from them.
struct Command {
    QStringList words; // {"profile", "set"}; {"check"}
    // The synopsis, one line per form: "--dsn" an option given, "[--file]"
    // one that may be, other words as they are ("ID", "[BARCODE]").
    QList<QStringList> forms;
    QList<QCommandLineOption> options;
    QString description;
    int (*run)(const Invocation &) = nullptr;
    // Options refused whatever their value, with the reason (a password
    // on the command line).
    QList<std::pair<QString, QString>> refused = {};
};

QList<Command> profileCommands();
QList<Command> checkCommands();
QList<Command> journalCommands();
QList<Command> batchCommands();

} // namespace Admin
