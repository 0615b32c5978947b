// zentor-admin: the administrator's command for the connection profile, the
// connection check, the journal of corrections and batch corrections.
// Window-free: it links the data library only. Each command group declares
// its commands and their options (profile.cpp, check.cpp, journal.cpp,
// batch.cpp); this file parses a command line against them with
// QCommandLineParser and makes the help from the same declarations.

#include "admin/admin.h"

#include "buildsettings.h"
#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "platform/odbclogs.h"

#include <QCoreApplication>

using namespace Admin;

namespace {

// Limit in characters for wrapped() and synopsis(). A single word or option that does not fit
// still goes out whole, so a help line can exceed it.
constexpr int HelpWidth = 79;

const char Intro[] = "Administration of Zentor on this computer: the connection profile, a check of the connection; "
                     "the journal of corrections; batch corrections. Only \"batch --apply\", \"journal undo\", "
                     "\"journal setup\" and \"journal push\" write to the library database.";

QList<Command> allCommands()
{
    // The order here is the order of the help, and of the sub-commands that alternatives() lists
    // when the second word is left out.
    return profileCommands() + checkCommands() + journalCommands() + batchCommands();
}

// `text` in lines of at most `width` characters (a longer word keeps its
// own line), each after `indent` spaces.
QString wrapped(const QString &text, int indent, int width = HelpWidth)
{
    QString result;
    QString line;
    const QString margin(indent, QLatin1Char(' '));
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. With indent 6 and a line of 70, a word of 2 makes 79
        // and stays, while a word of 3 makes 80 and starts a new line. The isEmpty() test keeps an
        // overlong first word from producing a blank line.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            result += margin + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // Empty text gives an empty result without a newline, so an empty paragraph leaves no blank
    // line in the help.
    if (!line.isEmpty())
        result += margin + line + QLatin1Char('\n');
    return result;
}

// Names are compared without their dashes, so callers strip them first. The pointer goes into
// c.options and is good only while that command lives unchanged.
const QCommandLineOption *findOption(const Command &c, const QString &name)
{
    for (const QCommandLineOption &o : c.options)
        if (o.names().contains(name))
            return &o;
    return nullptr;
}

// "--dsn NAME", "--csv".
QString optionLabel(const QCommandLineOption &o)
{
    // The last declared name is the one shown, so the long name has to come after the short one:
    // {"h", "help"} gives "--help".
    QString label = QStringLiteral("--") + o.names().constLast();
    if (!o.valueName().isEmpty())
        label += QLatin1Char(' ') + o.valueName();
    return label;
}

// The synopsis of one form of a command, its words and options, wrapped
// under the command's name.
QString synopsis(const Command &c, const QStringList &form)
{
    const QString name = c.words.join(QLatin1Char(' '));
    QStringList parts;
    for (const QString &element : form) {
        // Brackets mark an optional element. "[--csv]" has 7 characters, so mid(1, 5) leaves
        // "--csv", which is looked up as "csv"; the brackets go back on around the label.
        const bool optional = element.startsWith(QLatin1Char('['));
        const QString bare = optional ? element.mid(1, element.size() - 2) : element;
        // An element that names no declared option, such as a plain word, is shown as it is
        // written in the form.
        const QCommandLineOption *o = bare.startsWith(QLatin1String("--")) ? findOption(c, bare.mid(2))
                                                                           : static_cast<QCommandLineOption *>(nullptr);
        const QString shown = o ? optionLabel(*o) : bare;
        parts << (optional ? QLatin1Char('[') + shown + QLatin1Char(']') : shown);
    }
    QString result = QStringLiteral("  ") + name;
    qsizetype lineLength = result.size();
    // Two leading spaces, the name and one space: for "journal undo" that is 15 columns, which
    // puts continuation lines under the first part.
    const QString continuation(name.size() + 3, QLatin1Char(' '));
    for (const QString &p : std::as_const(parts)) {
        // Parts are never split, so an option stays on the same line as its value's name.
        if (lineLength + 1 + p.size() > HelpWidth) {
            result += QLatin1Char('\n') + continuation + p;
            lineLength = continuation.size() + p.size();
        } else {
            result += QLatin1Char(' ') + p;
            lineLength += 1 + p.size();
        }
    }
    return result + QLatin1Char('\n');
}

// Every command's synopsis, description and options, as declared.
QString helpText(const QList<Command> &commands)
{
    QString text = QStringLiteral("Usage: zentor-admin COMMAND [OPTIONS]\n\n") + wrapped(QString::fromUtf8(Intro), 0)
                   + QStringLiteral("\nCommands:\n");
    for (const Command &c : commands) {
        for (const QStringList &form : c.forms)
            text += synopsis(c, form);
        for (const QString &paragraph : c.description.split(QLatin1Char('\n')))
            text += wrapped(paragraph, 6);
        int column = 0;
        // Only visible options are measured, so a long hidden one does not push the descriptions
        // to the right.
        for (const QCommandLineOption &o : c.options)
            if (!(o.flags() & QCommandLineOption::HiddenFromHelp))
                column = std::max(column, int(optionLabel(o).size()));
        for (const QCommandLineOption &o : c.options) {
            if (o.flags() & QCommandLineOption::HiddenFromHelp)
                continue;
            const QString label = QStringLiteral("    ") + optionLabel(o).leftJustified(column + 2);
            // The description is wrapped with an indent as wide as the label column, then the
            // first line's margin is cut off and the label put in its place. With "--dsn NAME" as
            // the longest label, column is 10, label 16 characters, and every description line
            // starts after 18.
            const QString body = wrapped(o.description(), 2 + int(label.size()));
            text += QStringLiteral("  ") + label + body.mid(2 + label.size());
        }
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("Options:\n"
                           "  -h, --help     this text (also after a command)\n"
                           "  --version      the program's version and build settings\n\n");
    text += wrapped(QStringLiteral("An option's value is the next word or follows '=' (--dsn=Lib); the word after an "
                                   "option that takes a value is that value, even when it is \"--help\". \"--\" ends "
                                   "the options."),
                    0);
    // Both paths go in through one two-argument arg(), so a "%2" inside the first path is not
    // taken for a marker.
    text +=
        QStringLiteral("\nThe profile lives in %1\n(environment variable ZENTOR_REGISTRY_FILE names another file).\n"
                       "This user's journal of corrections: %2\n\n"
                       "Exit status: 0 success, 1 failure (the message is on standard error), 2 usage.\n")
            .arg(profileLocation(), Journal::defaultPath());
    return text;
}

int help()
{
    out() << helpText(allCommands());
    out().flush();
    return Success;
}

QString versionText()
{
    // The first arg() fills %1 to %3 together; each later one fills the lowest marker left, so
    // those calls must stay in the order %4, %5, %6.
    return QStringLiteral("zentor-admin %1\nfallback data source %2, user %3; login timeout %4 s, statement timeout "
                          "%5 s; profile file %6\n")
        .arg(QCoreApplication::applicationVersion(), QString::fromUtf8(BuildSettings::DefaultAlias),
             QString::fromUtf8(BuildSettings::DefaultUser))
        .arg(BuildSettings::LoginTimeoutSeconds)
        .arg(BuildSettings::StatementTimeoutSeconds)
        .arg(QString::fromUtf8(BuildSettings::DefaultRegistryFile));
}

bool isHelp(const QString &a)
{
    return a == QLatin1String("-h") || a == QLatin1String("--help");
}

// Why the parser refused `args`, said in the administrator's terms: the
// options are gone through in the parser's own order (a word after an option
// that takes a value is its value; "--" ends the options).
QString parseProblem(const Command &c, const QStringList &args, const QCommandLineParser &parser)
{
    const QString name = c.words.join(QLatin1Char(' '));
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-"))
            continue;
        // "--dsn=Lib" gives "--dsn" here and "dsn" below. One dash is stripped as well as two,
        // because runCommand() has the parser read "-dsn" as a long option.
        const QString spelled = a.section(QLatin1Char('='), 0, 0);
        const QString optionName = spelled.mid(spelled.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool withValue = a.contains(QLatin1Char('='));
        // Refused options come before the lookup, so their own explanation wins over "unknown
        // option" or a complaint about a value.
        for (const auto &[refused, why] : c.refused)
            if (refused == optionName)
                return QStringLiteral("%1: %2").arg(name, why);
        // runCommand() adds the help option itself and it is not looked up in c.options, so
        // without this it would be reported as unknown.
        if (isHelp(spelled))
            continue;
        const QCommandLineOption *o = findOption(c, optionName);
        if (!o)
            return QStringLiteral("%1: unknown option '%2'").arg(name, spelled);
        if (o->valueName().isEmpty()) {
            if (withValue)
                return QStringLiteral("%1: %2 takes no value").arg(name, spelled);
        } else if (!withValue) {
            // For "--csv --dsn" the second option is the last word, so nothing is left to be its
            // value.
            if (i + 1 >= args.size())
                return QStringLiteral("%1: %2 needs a value (%3)").arg(name, spelled, o->valueName());
            // Steps over the value, so that in "--dsn --help" the second word is not examined as
            // an option.
            ++i;
        }
    }
    // The walk found nothing it can name, so the parser's own message is used.
    return QStringLiteral("%1: %2").arg(name, parser.errorText());
}

int runCommand(const Command &c, const QStringList &args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("this text"));
    parser.addOption(helpOption);
    parser.addOptions(c.options);
    // parse() returns on an error where process() would end the program, so the message and exit
    // status stay with usage(). It expects the program name first, which main() has already
    // removed along with the command's words.
    if (!parser.parse(QStringList{QStringLiteral("zentor-admin")} + args))
        return usage(parseProblem(c, args, parser));
    // Help is answered before any refusal and before the command runs, but only when the whole
    // line parses.
    if (parser.isSet(helpOption))
        return help();
    const QString name = c.words.join(QLatin1Char(' '));
    // parseProblem() sees refused options only when parsing fails; a correctly written one gets
    // this far and must be stopped before c.run().
    for (const auto &[refused, why] : c.refused)
        if (parser.isSet(refused))
            return usage(QStringLiteral("%1: %2").arg(name, why));
    return c.run(Invocation(name, parser));
}

// "'show' or 'set'", "'list', 'undo', 'setup' or 'push'".
QString alternatives(const QStringList &words)
{
    QStringList quoted;
    for (const QString &w : words)
        quoted << QLatin1Char('\'') + w + QLatin1Char('\'');
    // takeLast() needs at least one word; main() calls this only with a group that is not empty.
    const QString last = quoted.takeLast();
    return quoted.isEmpty() ? last : quoted.join(QLatin1String(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

int main(int argc, char **argv)
{
    ReadTimeZoneOnce();
    QuietOdbcDriverLogs();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentor-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTOR_VERSION));
    QStringList args = QCoreApplication::arguments().mid(1);

    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString first = args.takeFirst();
    if (isHelp(first))
        return help();
    if (first == QLatin1String("--version")) {
        out() << versionText();
        return Success;
    }
    const QList<Command> commands = allCommands();
    // Holds pointers into `commands`, which must therefore stay unchanged until the chosen command
    // has returned.
    QList<const Command *> group;
    for (const Command &c : commands)
        if (c.words.first() == first)
            group << &c;
    if (group.isEmpty())
        return usage(QStringLiteral("unknown command '%1'").arg(first));
    // A command of a single word takes everything that follows as its arguments. Otherwise the
    // next word must pick the sub-command, even if the group has only one.
    if (group.size() == 1 && group.first()->words.size() == 1)
        return runCommand(*group.first(), args);

    QStringList subs;
    for (const Command *c : std::as_const(group))
        subs << c->words.value(1);
    if (args.isEmpty())
        return usage(QStringLiteral("%1 needs %2").arg(first, alternatives(subs)));
    // The sub-command must directly follow the first word; an option placed between them is
    // reported as an unknown command.
    const QString sub = args.takeFirst();
    if (isHelp(sub))
        return help();
    for (const Command *c : std::as_const(group))
        if (c->words.value(1) == sub)
            return runCommand(*c, args);
    return usage(QStringLiteral("unknown %1 command '%2'").arg(first, sub));
}
