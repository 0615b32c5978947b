#pragma once

#include "catalogue/batch.h"
#include "catalogue/datechoices.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QStringList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class Database;
class Journal;

// What a lookup found for lines of the window's list, each line named by the
// number the window gave it (its place in the list may have changed since).
struct BatchFound {
    QList<quint64> ids;
    QList<BatchLine> lines;
    QHash<QString, QList<BatchCopy>> copies;
};

// What applying a batch did: each line's outcome, in list order.
struct BatchApplied {
    QList<LineOutcome> outcomes;
    QStringList messages;
    QList<qint64> entryIds;
    int written = 0;
    bool cancelled = false;
    QString batchId;
    // The apply stopped on an error that belongs to no line (the journal or
    // the connection could not be used); empty when it ran to the end.
    QString error;
};

Q_DECLARE_METATYPE(BatchFound)
Q_DECLARE_METATYPE(BatchApplied)

// The batch window's database work, in a thread of its own so that the
// window never waits for the database: it looks barcodes up and applies the
// batch on a connection of its own (Qt's connections belong to the thread
// that made them), with the same data source, login and timeouts as the
// program's connection, and writes the corrections into the journal that
// connection's corrections go to.
//
// Made in the window's thread, then moved to the thread it works in:
//
//     auto *worker = new BatchWorker(Database::find("LibDB"));
//     worker->moveToThread(thread);
//     connect(thread, &QThread::finished, worker, &QObject::deleteLater);
//
// Its connection is opened there when first needed and closed when it is
// deleted, in that thread. Results come back by its signals, queued to
// the window's thread.
class BatchWorker : public QObject
{
    Q_OBJECT
public:
    // The connection's name in the register of open components.
    static constexpr const char *DatabaseName = "LibDB-batch";

    // The settings of `like` (data source, login, timeouts) are copied: the
    // worker's connection is its twin. Without it, every lookup fails.
    explicit BatchWorker(const Database *like, QObject *parent = nullptr);
    ~BatchWorker() override;

    // From any thread: lines to look up. The lines that come while a lookup
    // runs are looked up together once it ends.
    void lookUp(quint64 id, const QString &typed);
    // From any thread: stops an apply after the record in hand.
    void cancel() { m_cancel = true; }

    // From any thread: writes the lines of `list` that write, as
    // BatchRun::apply does, in the worker's thread; progress() after each
    // record, then applied().
    void apply(const BatchList &list, const DateChoices &choices, const QDate &date);

signals:
    void found(const BatchFound &result);
    // The lookup of these lines could not run.
    void lookupFailed(const QList<quint64> &ids, const QString &message);
    // `line` has been written (or failed, or left alone): its outcome.
    void progress(int line, LineOutcome outcome, const QString &message, qint64 entryId, int done, int total);
    void applied(const BatchApplied &result);

private:
    void lookUpPending();
    void applyHere(BatchList list, const DateChoices &choices, const QDate &date);
    // Opens the connection when not open yet.
    void openConnection();

    QString m_alias;
    QString m_user;
    QString m_password;
    int m_loginTimeout = 0;
    int m_statementTimeout = 0;
    bool m_haveSettings = false;

    std::unique_ptr<Database> m_db;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<BatchLookup> m_lookup;

    QMutex m_pendingLock;
    QList<quint64> m_pendingIds;
    QStringList m_pendingTyped;
    bool m_lookupQueued = false;

    std::atomic<bool> m_cancel{false};
};
