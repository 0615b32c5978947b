#pragma once

#include <QString>
#include <exception>

// The one error type of the program. Database, registry and conversion code
// throws it; the windows' handlers catch it at their edge (ReportErrors in
// forms/errorreport.h) and show its message in the general error report. Its
// message is the text the user sees.
class ZentorError : public std::exception
{
public:
    enum class Kind {
        General,
        Conversion, // a stored login that is not a digit form
        Registry,   // registry access: data type, key creation, writing
        Database,   // anything the database engine or a query raised
    };

    explicit ZentorError(QString message, Kind kind = Kind::General)
        : m_message(std::move(message)), m_kind(kind), m_utf8(m_message.toUtf8())
    {}

    const QString &message() const noexcept { return m_message; }
    Kind kind() const noexcept { return m_kind; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    Kind m_kind;
    QByteArray m_utf8;
};
