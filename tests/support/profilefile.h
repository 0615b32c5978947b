#pragma once

#include <QByteArray>
#include <QString>

// The connection profile in the registry (the hive file on Linux), written and
// read the way the program does it, for tests that carry profiles around.
namespace ProfileFile {

inline const QString VendorKey = QStringLiteral("SOFTWARE\\QuorvanSoft");
inline const QString ProfileKey = QStringLiteral("SOFTWARE\\QuorvanSoft\\Lib");

// The connection dialog's save, step by step, with the texts as stored (the
// login already in digit form). Fails the running test when the key won't open.
void save(const QString &odbc, const QString &user, const QString &password);

// One value of the profile key as start-up reads it; "<no key>" without one.
QString read(const QString &name);

QByteArray readBytes(const QString &path); // "<unreadable>" when it can't be read
void writeBytes(const QString &path, const QByteArray &bytes);

} // namespace ProfileFile
