// zentor-admin profile show, profile set: the connection profile the program
// connects with, read and written as the connection dialog does.

#include "admin/admin.h"

#include "buildsettings.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/connectionprofile.h"
#include "platform/odbcinfo.h"

#include <cstdio>
#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#include <string>

namespace Admin {
namespace {

// ---- profile show -----------------------------------------------------------

int profileShow(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("profile show: unknown argument '%1'").arg(call.positional().first()));
    const bool reveal = call.isSet(QStringLiteral("reveal"));
    QString why;
    // Asked before load(), so an unreadable file ends the command with its reason in `why` and
    // does not reach the fallback below.
    if (!profileFileReadable(&why))
        return fail(why);
    ConnectionProfile profile;
    QString failedValue;
    bool present = false;
    try {
        // A false return is not an error: it leads to the build's defaults. Only a ZentorError
        // ends the command here, and describe() then gets failedValue along with it.
        present = ConnectionProfile::load(profile, &failedValue);
    } catch (const ZentorError &e) {
        return fail(describe(e, failedValue));
    }
    // The defaults stand in for the absent profile, and the command still returns Success;
    // `present` adds the "(none: ...)" note to the first line printed.
    if (!present) {
        profile.dataSource = QString::fromUtf8(BuildSettings::DefaultAlias);
        profile.userName = QString::fromUtf8(BuildSettings::DefaultUser);
        profile.password = QString::fromUtf8(BuildSettings::DefaultPassword);
    }
    // The mask is as long as the password: "abc" prints as "***", and an empty password leaves
    // nothing after the label. --reveal applies to the build's fallback password too.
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
    // The prompt appears only once echo is really off, so piped input gets none. It goes to err(),
    // which keeps it out of what the command writes to out().
    NoEcho()
    {
        // tcgetattr() has to succeed before anything is changed, because m_saved is what the
        // destructor puts back.
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            // Only the echo bit is cleared. The terminal's other modes stay as they were, so line
            // editing such as backspace still works if it was on.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH discards input typed but not yet read, so keys pressed before echo went
            // off do not become part of the password.
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            if (m_active) {
                err() << "Password: ";
                err().flush();
            }
        }
    }
    ~NoEcho()
    {
        // Nothing is restored unless the constructor changed the terminal. The newline makes up
        // for the user's Enter, which was not echoed, so later output starts on a line of its own.
        if (m_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
            err() << "\n";
            err().flush();
        }
    }
    // A copy's destructor would restore the terminal and print the newline a second time.
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};
#else
// An empty type lets readPasswordLine() declare its guard on platforms without termios, with no
// #ifdef of its own.
struct NoEcho {
};
#endif

// One line of standard input without its line end; false at end of input
// with nothing read.
bool readPasswordLine(QString *line)
{
    // It must be a named object: it lives until the function returns, so echo comes back on the
    // end-of-input path as well. A temporary would restore echo before the first character was
    // read.
    const NoEcho quiet;
    std::string bytes;
    // An int, not a char, so that EOF stays distinct from a byte of value 0xFF.
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        // Set before the newline test, so a lone "\n" counts as a line read and gives an empty
        // password, while immediate end of input returns false.
        any = true;
        if (c == '\n')
            break;
        bytes.push_back(char(c));
    }
    if (!any)
        return false;
    // Input with Windows line ends: "abc\r\n" gives "abc". Just one trailing '\r' is dropped, also
    // when the input ends without a newline.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
    return true;
}

// Arguments are checked first, then the password is read, then the data source is looked up, and
// save() comes last, so a failure in any earlier step returns before the profile is written.
int profileSet(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("profile set: unknown argument '%1'").arg(call.positional().first()));
    const QString dsn = call.value(QStringLiteral("dsn"));
    const QString user = call.value(QStringLiteral("user"));
    // isSet() tells an option left out from one given an empty value: --user "" passes, while a
    // blank --dsn is turned down by the next check.
    if (!call.isSet(QStringLiteral("dsn")) || !call.isSet(QStringLiteral("user"))
        || !call.isSet(QStringLiteral("password-stdin")))
        return usage(QStringLiteral("profile set needs --dsn NAME --user NAME --password-stdin"));
    if (TrimText(dsn).isEmpty())
        return usage(QStringLiteral("profile set: the data-source name is empty"));

    QString password;
    if (!readPasswordLine(&password))
        return fail(QStringLiteral("no password line on standard input (an empty line is an empty password)"));

    // An ODBCINI setting is named in the message, since it can make the driver manager read
    // another file than the user expects.
    if (!OdbcInfo::dataSourceDriver(TrimText(dsn))) {
        return fail(QStringLiteral("unknown data source '%1': the ODBC driver manager has no such data source "
                                   "(odbc.ini%2); the profile was not changed")
                        .arg(TrimText(dsn), qEnvironmentVariableIsEmpty("ODBCINI")
                                                ? QString()
                                                : QStringLiteral(", ODBCINI=") + qEnvironmentVariable("ODBCINI")));
    }

    // The values go in as typed; the trimmed forms serve only the lookup and the messages here.
    const ConnectionProfile profile{dsn, user, password};
    try {
        // A write can fail in two ways, a Refused result or a ZentorError, and both must end in
        // fail() so that the success line is not printed.
        if (profile.save() == ConnectionProfile::SaveResult::Refused)
            return fail(QStringLiteral("cannot write the profile %1; it was not changed").arg(profileLocation()));
    } catch (const ZentorError &e) {
        return fail(
            QStringLiteral("cannot write the profile %1: %2; it was not changed").arg(profileLocation(), e.message()));
    }
    out() << "profile written to " << profileLocation() << ": data source " << TrimText(dsn) << ", user "
          << TrimText(user) << "\n";
    return Success;
}

} // namespace

// Each entry ties a command's words to its options, help text and handler. The option names must
// match the strings the handlers pass to isSet() and value().
QList<Command> profileCommands()
{
    return {
        {{QStringLiteral("profile"), QStringLiteral("show")},
         {{QStringLiteral("[--reveal]")}},
         {QCommandLineOption(QStringLiteral("reveal"), QStringLiteral("print the password in clear"))},
         QStringLiteral("Print the profile the program connects with: the data-source name and the user name in "
                        "clear, the password as one '*' per character. Without a profile, the build's fallback."),
         profileShow},
        {{QStringLiteral("profile"), QStringLiteral("set")},
         {{QStringLiteral("--dsn"), QStringLiteral("--user"), QStringLiteral("--password-stdin")}},
         {QCommandLineOption(QStringLiteral("dsn"),
                             QStringLiteral("the data source, as the ODBC driver manager defines it"),
                             QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("user"), QStringLiteral("the login's user name"), QStringLiteral("NAME")),
          QCommandLineOption(QStringLiteral("password-stdin"),
                             QStringLiteral("read the password as one line from standard input (an empty line is an "
                                            "empty password); a terminal does not echo it")),
          [] {
              // Declared so that the parser recognises --password, which the last field of this
              // entry pairs with its explanation. The value name makes the option take an
              // argument, so the password typed after it is not left over as a positional
              // argument.
              QCommandLineOption o(QStringLiteral("password"), QString(), QStringLiteral("PASSWORD"));
              // setFlags() returns nothing, so the option needs a name before it can go into the
              // list; hence the lambda called on the spot.
              o.setFlags(QCommandLineOption::HiddenFromHelp);
              return o;
          }()},
         QStringLiteral("Write the profile as the program's connection dialog saves it. The password is never taken "
                        "from the command line. The data source must be defined for the ODBC driver manager."),
         profileSet,
         {{QStringLiteral("password"), QStringLiteral("the password is never taken from the command line; give it "
                                                      "on standard input with --password-stdin")}}},
    };
}

} // namespace Admin
