#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QSqlQuery;
struct Statement;

// One named ODBC connection, in the manner of a database component that the
// program's queries address by name ("LibDB").
//
// The alias is the ODBC data source name; the login is a user name and a
// password, passed to the driver as typed. Opening runs the before-connect
// step, connects, and only on success runs the after-connect step. Every
// failure is raised as ZentorError (Kind::Database) with the driver's message.
//
// A connection that breaks while the component is open (the server was
// restarted, the network went away) is not given up: the queries mark it
// lost, and the next statement connects again with the same connection
// string (reopen()), so that the tool works again once the server is back.
class Database
{
public:
    explicit Database(const QString &databaseName);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const QString &databaseName() const { return m_databaseName; }

    const QString &aliasName() const { return m_aliasName; }
    void setAliasName(const QString &alias) { m_aliasName = alias; }

    const QString &userName() const { return m_userName; }
    const QString &password() const { return m_password; }
    void setLogin(const QString &userName, const QString &password)
    {
        m_userName = userName;
        m_password = password;
    }

    // Seconds the driver may take to log in; 0 waits as long as the driver likes.
    int loginTimeout() const { return m_loginTimeout; }
    void setLoginTimeout(int seconds) { m_loginTimeout = seconds; }

    // Seconds a statement may run before the driver cancels it; 0 is no limit.
    int statementTimeout() const { return m_statementTimeout; }
    void setStatementTimeout(int seconds) { m_statementTimeout = seconds; }
    // Gives the statements of the connection the statement timeout, before
    // each statement. It is the connection's default for the statements it
    // makes from then on: Qt makes the statement of a text run directly
    // itself and runs it at once, with no moment to set it on the statement.
    // A prepared statement gets it on its own as well (Query). MariaDB's
    // driver leaves the ODBC query timeout unused, so on MariaDB the
    // session's max_statement_time carries it. Does nothing when the
    // connection and the session have it already.
    void applyStatementTimeout();
    // The database engine behind the connection, as the driver names it.
    enum class Engine { Other, SQLite, PostgreSQL, MariaDB, SqlServer };
    Engine engine() const { return m_engine; }
    // An expression giving the server's own text of a date column's value,
    // which holds every part of it (a zero date, microseconds, a text in any
    // spelling): what is read to be written back exactly.
    QString exactText(const QString &column) const;

    // Text parameters go to this connection as UTF-8 bytes rather than wide
    // characters (MariaDB on a UTF-8 session: see Query).
    bool takesUtf8Parameters() const { return m_utf8Parameters; }

    std::function<void()> beforeConnect;
    std::function<void()> afterConnect;

    // Opens the connection (before-connect, connect, after-connect). Does
    // nothing when already open.
    void open();
    void close();
    // Open, and not found broken since.
    bool isConnected() const;

    // Gives up a connection that a statement found broken. The component
    // stays registered under its name; the next statement calls reopen().
    void markLost();
    // Connects again, after markLost(), with the connection string and login
    // timeout of the last open(); the before- and after-connect steps do not
    // run (no profile is read, no splash window shown). The old connection
    // stays as it is until close(), with whatever results are still held on
    // it. Raises the driver's message when the connection fails; the next
    // call tries again. Does nothing while connected.
    void reopen();

    // While a transaction is open on the connection, a statement that finds
    // it broken fails rather than connecting again: on a new connection its
    // part of the transaction would be committed on its own.
    bool holdsTransaction() const { return m_holdsTransaction; }
    void setHoldsTransaction(bool holds) { m_holdsTransaction = holds; }

    // Statements prepared on the connection in use, kept between their runs
    // so that a statement run again with new values is prepared once per
    // connection (see Query). takePrepared() hands the one kept for `text` to
    // a query, which has it alone until it gives it back with keepPrepared();
    // null when none is kept. A statement of another connection (one set
    // aside since) is not kept. A connection that is set aside or closed
    // lets go of its statements; so does forgetPrepared(), for a statement
    // that no longer describes the tables as they are.
    //
    // On SQLite the driver describes a statement's result when it prepares
    // it and keeps that description: a statement kept past a change of the
    // tables (by another program, say) would go on describing them as they
    // were, a column turned into text still read as a date. So a statement
    // prepared there carries the schema version the file had before it was
    // prepared (schemaVersion()), and a query run again on it checks the
    // version after the run: changed, the statement is prepared anew and
    // run once more (Query). The servers describe the result of each run
    // themselves.
    std::unique_ptr<Statement> takePrepared(const QString &text);
    void keepPrepared(std::unique_ptr<Statement> statement);
    void forgetPrepared();
    // The same for the statements that BulkCursor prepares on the driver's
    // own handles: an ODBC statement handle (SQLHSTMT) prepared for `text` on
    // the connection handle `connection` (SQLHDBC), with the schema version
    // read before it was prepared. takePreparedHandle() gives one with a null
    // handle when none is kept; keepPreparedHandle() frees a handle it does
    // not keep (one of a connection set aside since). forgetPrepared() and a
    // connection set aside or closed free them.
    struct PreparedHandle {
        QString text;
        void *handle = nullptr;
        void *connection = nullptr;
        qint64 schemaVersion = -1;
        // Its result's columns as described when it first ran (none yet:
        // empty): name, ODBC type and size.
        struct Column {
            QString name;
            int type = 0;
            quint64 size = 0;
        };
        QList<Column> columns;
    };
    PreparedHandle takePreparedHandle(const QString &text);
    void keepPreparedHandle(PreparedHandle prepared);
    // The ODBC connection handle (SQLHDBC) of the connection in use; null
    // when there is none.
    void *connectionHandle() const;
    // SQLite's schema version of the database file (PRAGMA schema_version),
    // which every change of a table's or index's definition raises; -1 on
    // other engines, or when it could not be read.
    qint64 schemaVersion() const;
    // How many statements a connection keeps prepared at most; the one used
    // least recently goes first.
    static constexpr int KeptStatements = 16;

    // Whether the driver reported the failure of `failed` as a broken
    // connection: SQLSTATE class 08 (connection exception) in its
    // diagnostics, or a connection error.
    static bool lostConnection(const QSqlQuery &failed);
    // Whether a diagnostic record of the ODBC handle (`handleType` is
    // SQL_HANDLE_STMT or SQL_HANDLE_DBC) has a SQLSTATE starting with
    // `statePrefix` ("08": connection exception).
    static bool diagnosticsHold(short handleType, void *handle, const char *statePrefix);

    // The Qt connection behind this component; valid while open.
    QSqlDatabase connection() const;

    // The open component registered under `databaseName`, or nullptr.
    static Database *find(const QString &databaseName);

    // ODBC connection string for a data source and login. A value holding
    // separators, braces or "=" is put in braces with "}" doubled, so no value
    // can add attributes of its own.
    static QString connectionString(const QString &dsn, const QString &user, const QString &password);

    // The name to give Qt's ODBC driver so that it connects with exactly
    // `connectionString` (a string starting with "DSN=").
    static QString qtDatabaseName(const QString &connectionString);

private:
    // Makes the Qt connection for `connStr` and opens it.
    void connectWith(const QString &connStr);
    // Sets the Qt connection, if any, aside until close().
    void retireConnection();

    QString m_databaseName;
    QString m_aliasName;
    QString m_userName;
    QString m_password;
    int m_loginTimeout;
    int m_statementTimeout;
    QString m_qtConnectionName;
    // Qt connections set aside after they broke.
    QStringList m_retired;
    // What the last open() connected with, for reopen().
    QString m_connectionString;
    // The server is MariaDB (its statement timeout is a session setting).
    bool m_mariadb = false;
    Engine m_engine = Engine::Other;
    bool m_utf8Parameters = false;
    bool m_holdsTransaction = false;
    // The statement timeout the session has been given; -1 none yet.
    int m_sessionTimeout = -1;
    // The statement timeout the connection gives its new statements; -1 none yet.
    int m_connectionTimeout = -1;
    // Statements kept prepared on the connection in use, the most recently
    // used last.
    std::vector<std::unique_ptr<Statement>> m_kept;
    std::vector<PreparedHandle> m_keptHandles;
    void freeKeptHandles();
    // SQLite: "pragma schema_version" prepared on the connection in use
    // (an ODBC statement handle), made at its first use.
    mutable void *m_schemaStatement = nullptr;
};
