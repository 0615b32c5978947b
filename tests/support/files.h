#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Files as the tests prepare and inspect them.
namespace TestFiles {

// The file's bytes; empty when it can't be read.
QByteArray readFile(const QString &path);
// Replaces the file's content; false when it can't be written in full.
bool writeFile(const QString &path, const QByteArray &bytes);
// Everything in `dir`, hidden entries too, by name.
QStringList entriesOf(const QString &dir);

} // namespace TestFiles
