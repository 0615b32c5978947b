/*
 * Profile values go through Registry, raw bytes through plain files. The writers report failure to
 * the running test, the readers by a marker text.
 */
#include "support/profilefile.h"

#include "platform/registry.h"

#include <QFile>
#include <QTest>

namespace ProfileFile {

void save(const QString &odbc, const QString &user, const QString &password)
{
    Registry reg(Registry::Access::AllAccess);
    if (!reg.keyExists(VendorKey))
        reg.createKey(VendorKey);
    if (!reg.keyExists(ProfileKey))
        reg.createKey(ProfileKey);
    // On failure QVERIFY leaves only this function: no value is written, and the calling test runs
    // on unless it checks for the failure.
    QVERIFY(reg.openKey(ProfileKey, true));
    reg.writeString(QStringLiteral("ODBCNAME"), odbc);
    reg.writeString(QStringLiteral("USERNAME"), user);
    reg.writeString(QStringLiteral("PASSWORD"), password);
    reg.closeKey();
}

QString read(const QString &name)
{
    Registry reg;
    if (!reg.keyExists(ProfileKey) || !reg.openKeyReadOnly(ProfileKey))
        return QStringLiteral("<no key>");
    return reg.readString(name);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // The marker tells an unreadable file from an empty one, which gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace ProfileFile
