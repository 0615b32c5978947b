/*
 * Whole-file reads and writes and a name-sorted folder listing, each call with its own handle and
 * no state kept between calls.
 */
#include "support/files.h"

#include <QDir>
#include <QFile>

namespace TestFiles {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate drops the old content at open, so a failed write leaves nothing of it behind.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace TestFiles
