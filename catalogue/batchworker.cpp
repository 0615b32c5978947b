/*
 * Runs barcode lookups and batch writes for a window on the worker object's own thread. Lookup
 * requests gather in a list under a mutex, and one queued call drains them in chunks, emitting
 * found or lookupFailed for each. An apply is queued the same way with its own copy of the list,
 * and ends in a single applied signal whether or not an error stopped it. Both go through
 * openConnection(), which connects on first use, so the connection is made on the thread that uses
 * it.
 */
#include "catalogue/batchworker.h"

#include "catalogue/lookupsession.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <QMutexLocker>

#include <exception>

namespace {

// Lines looked up before their results go back: the window fills in as a
// long pasted list is read, and a scan is answered at once.
constexpr int LinesPerResult = 500;

// Rethrows the captured exception so that the catch clauses can sort it by type; a ZentorError
// gives its message as it is, while the bytes of what() are decoded from the local 8-bit encoding.
QString messageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ZentorError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

BatchWorker::BatchWorker(const Database *like, QObject *parent) : QObject(parent)
{
    // A queued signal stores copies of its arguments, so their types must be known to Qt's
    // meta-type system.
    qRegisterMetaType<BatchFound>();
    qRegisterMetaType<BatchApplied>();
    qRegisterMetaType<LineOutcome>();
    qRegisterMetaType<QList<quint64>>();
    if (like) {
        // Copied here, in the constructing thread, so that the worker never reads `like` from its
        // own thread.
        m_alias = like->aliasName();
        m_user = like->userName();
        m_password = like->password();
        m_loginTimeout = like->loginTimeout();
        m_statementTimeout = like->statementTimeout();
        m_haveSettings = true;
    }
}

BatchWorker::~BatchWorker()
{
    // The queries before the connection they run on; the journal's own
    // connections (a desk's file) are closed with it.
    m_lookup.reset();
    if (m_journal)
        m_journal->close();
    m_journal.reset();
    m_db.reset();
}

void BatchWorker::lookUp(quint64 id, const QString &typed)
{
    const QMutexLocker locked(&m_pendingLock);
    m_pendingIds.append(id);
    m_pendingTyped.append(typed);
    if (m_lookupQueued)
        return;
    m_lookupQueued = true;
    QMetaObject::invokeMethod(this, &BatchWorker::lookUpPending, Qt::QueuedConnection);
}

void BatchWorker::lookUpPending()
{
    QList<quint64> ids;
    QStringList typed;
    {
        // The flag is cleared under the same lock as the swap: a line added afterwards queues a
        // new call, so none is left waiting. The lock is released before the database work, so
        // lookUp() doesn't block on it.
        const QMutexLocker locked(&m_pendingLock);
        ids.swap(m_pendingIds);
        typed.swap(m_pendingTyped);
        m_lookupQueued = false;
    }
    // With 1200 lines waiting, the chunks start at 0, 500 and 1000 and hold 500, 500 and 200
    // lines.
    for (qsizetype first = 0; first < ids.size(); first += LinesPerResult) {
        const qsizetype n = qMin<qsizetype>(LinesPerResult, ids.size() - first);
        BatchFound result;
        result.ids = ids.mid(first, n);
        result.lines.reserve(n);
        for (qsizetype i = first; i < first + n; ++i) {
            BatchLine line;
            line.typed = typed.at(i);
            line.barcode = LookupSession::barcodeOf(line.typed);
            result.lines.append(line);
        }
        try {
            openConnection();
            result.copies = m_lookup->lookUp(result.lines);
        } catch (...) {
            emit lookupFailed(result.ids, messageOf(std::current_exception()));
            // Only this chunk is reported as failed; the next one tries the connection again.
            continue;
        }
        emit found(result);
    }
}

void BatchWorker::apply(const BatchList &list, const DateChoices &choices, const QDate &date)
{
    // A cancel that comes before the worker gets to the batch stops it too.
    m_cancel = false;
    QMetaObject::invokeMethod(
        this, [this, list, choices, date] { applyHere(list, choices, date); }, Qt::QueuedConnection);
}

void BatchWorker::applyHere(BatchList list, const DateChoices &choices, const QDate &date)
{
    BatchApplied result;
    try {
        openConnection();
        if (!m_journal)
            m_journal = JournalFor(QLatin1String(DatabaseName));
        BatchRun run(QLatin1String(DatabaseName), m_journal.get());
        result.batchId = run.batchId();
        // run.apply() changes this function's own `list`, so the callback reads the outcome just
        // set on the line.
        result.written = run.apply(list, choices, date, &m_cancel, [this, &list](int line, int done, int total) {
            const BatchLine &l = list.line(line);
            emit progress(line, l.outcome, l.message, l.entryId, done, total);
        });
    } catch (...) {
        result.error = messageOf(std::current_exception());
    }
    result.cancelled = m_cancel;
    // Filled in after an error too, so lines already written keep their outcome and entry number.
    result.outcomes.reserve(list.size());
    for (const BatchLine &l : list.lines()) {
        result.outcomes.append(l.outcome);
        result.messages.append(l.message);
        result.entryIds.append(l.entryId);
    }
    emit applied(result);
}

void BatchWorker::openConnection()
{
    if (!m_haveSettings)
        throw ZentorError(QStringLiteral("没有打开的数据库连接。"), ZentorError::Kind::Database);
    if (!m_db) {
        m_db = std::make_unique<Database>(QLatin1String(DatabaseName));
        m_db->setAliasName(m_alias);
        m_db->setLogin(m_user, m_password);
        m_db->setLoginTimeout(m_loginTimeout);
        m_db->setStatementTimeout(m_statementTimeout);
    }
    // Once open, a connection found broken is connected again by the next
    // statement (Query); open() does nothing while it is connected.
    if (!m_lookup) {
        m_db->open();
        m_lookup = std::make_unique<BatchLookup>(QLatin1String(DatabaseName));
    }
}
