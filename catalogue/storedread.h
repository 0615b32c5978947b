#pragma once

#include "catalogue/journal.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Query;

// Reading the dates a correction or a take-back replaces, exactly as stored.

// "expression as column": the column's value exactly as stored (the server's
// own text of it), on the connection registered as `databaseName`.
QString ExactColumn(const QString &databaseName, const QString &column);

// A record key may stand in a statement only as a plain number: optional
// "-", digits, optional "." and digits.
bool IsPlainNumber(const QString &text);

// A key as its value: "12", "12.0" and "012" are the same record, however
// the database spells a key of another column type.
QString KeyValue(const QString &key);

// One copy row as stored: its record, barcode and copy dates.
struct StoredCopy {
    QString bookCode; // tm_code as the database spells it, blanks trimmed
    QString barcode;  // as stored
    CopyDateValues dates;
};

// The copy rows of the records `codes` (plain numbers), each date exactly as
// stored, read a block of rows at a time; with `where`, only the rows meeting
// it as well (its parameters in `params`). The records are named a few
// hundred to a statement; `orderBy` orders each statement's rows.
QList<StoredCopy> ReadStoredCopies(Query &q, const QStringList &codes, const QString &where = {},
                                   const QStringList &params = {}, const QString &orderBy = {}, bool lock = false);

// The cataloguing dates of the records `codes` exactly as stored, by
// KeyValue() of the key; a record that is gone has none.
QHash<QString, StoredValue> ReadStoredCatalogueDates(Query &q, const QStringList &codes, bool lock = false);

// With `lock`, the two readers above lock the rows they read until the
// transaction ends ("for update" on the servers; on SQLite the transaction
// must already hold the file for writing).
QString LockClause(const QString &databaseName);

// Statements name at most this many keys or barcodes each.
constexpr qsizetype KeysPerStatement = 500;

// "column in (?,?,...)" for `count` values.
QString InList(const QString &column, qsizetype count);
