#include "platform/connectionprofile.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/registry.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {
const QString DataSourceValue = QStringLiteral("ODBCNAME");
const QString UserNameValue = QStringLiteral("USERNAME");
const QString PasswordValue = QStringLiteral("PASSWORD");
} // namespace

bool ConnectionProfile::exists()
{
    Registry reg(Registry::Access::Read);
    return reg.keyExists(ProfileKeyPath());
}

bool ConnectionProfile::load(ConnectionProfile &into, QString *failedValue)
{
    Registry reg(Registry::Access::Read);
    const QString key = ProfileKeyPath();
    if (!reg.keyExists(key))
        return false;
    // A refused open leaves no key current; the reads then give empty texts.
    reg.openKeyReadOnly(key);
    const QString *reading = &DataSourceValue;
    try {
        into.dataSource = TrimText(reg.readString(DataSourceValue));
        reading = &UserNameValue;
        into.userName = DecodeLoginText(TrimText(reg.readString(UserNameValue)));
        reading = &PasswordValue;
        into.password = DecodeLoginText(TrimText(reg.readString(PasswordValue)));
    } catch (const ZentorError &) {
        if (failedValue)
            *failedValue = *reading;
        throw;
    }
    reg.closeKey();
    return true;
}

std::optional<ConnectionProfile::OutsideCodePage> ConnectionProfile::firstOutsideCodePage() const
{
    const std::pair<Field, const QString *> values[] = {
        {Field::DataSource, &dataSource}, {Field::UserName, &userName}, {Field::Password, &password}};
    for (const auto &[field, text] : values) {
        const QString trimmed = TrimText(*text);
        const qsizetype at = FirstOutsideCodePage(trimmed);
        if (at >= 0)
            return OutsideCodePage{field, trimmed.mid(at, trimmed.at(at).isHighSurrogate() ? 2 : 1)};
    }
    return std::nullopt;
}

ConnectionProfile::SaveResult ConnectionProfile::save() const
{
    // A character the code page can't hold would be stored as "?": refused
    // before anything is written.
    const QString names[] = {DataSourceValue, UserNameValue, PasswordValue};
    if (const auto outside = firstOutsideCodePage()) {
        throw ZentorError(QStringLiteral("%1 holds a character that code page 936 can't hold; nothing was saved")
                              .arg(names[int(outside->field)]),
                          ZentorError::Kind::Conversion);
    }
    // A profile the readers could not read back is refused before anything
    // is written. The stored login takes four digits per byte of its code
    // page 936 text; the file may be UTF-16 (two bytes a character) and the
    // data-source name escaped (two characters for a quote or backslash).
    const qint64 sizes[] = {TrimText(dataSource).toUtf8().size() * 4, EncodeLoginText(TrimText(userName)).size() * 2,
                            EncodeLoginText(TrimText(password)).size() * 2};
    const qint64 values = sizes[0] + sizes[1] + sizes[2] + 1024;
    if (values > Registry::maxFileBytes()) {
        const qint64 largest = qint64(std::max_element(std::begin(sizes), std::end(sizes)) - std::begin(sizes));
        throw ZentorError(QStringLiteral("%1 is too long: the profile could grow beyond the %2 bytes it is read up "
                                         "to, and the program would not read it; nothing was saved")
                              .arg(names[largest])
                              .arg(Registry::maxFileBytes()),
                          ZentorError::Kind::Registry);
    }
    // A file already past the limit is the registry's to name.
    const QString hive = Registry::hivePath();
    const qint64 now = hive.isEmpty() ? 0 : QFileInfo(hive).size();
    if (now <= Registry::maxFileBytes() && now + values > Registry::maxFileBytes())
        throw ZentorError(QStringLiteral("%1 is %2 bytes; with these values it could grow beyond the %3 bytes it is "
                                         "read up to, and the program would not read it; nothing was saved")
                              .arg(hive)
                              .arg(now)
                              .arg(Registry::maxFileBytes()),
                          ZentorError::Kind::Registry);
    Registry reg(Registry::Access::AllAccess);
    const QString key = ProfileKeyPath();
    if (!reg.keyExists(VendorKeyPath))
        reg.createKey(VendorKeyPath);
    if (!reg.keyExists(key))
        reg.createKey(key);
    SaveResult result = SaveResult::Refused;
    if (reg.openKey(key, true)) {
        reg.writeString(DataSourceValue, TrimText(dataSource));
        reg.writeString(UserNameValue, EncodeLoginText(TrimText(userName)));
        reg.writeString(PasswordValue, EncodeLoginText(TrimText(password)));
        result = SaveResult::Saved;
    }
    reg.closeKey();
    return result;
}
