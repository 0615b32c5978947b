#include "platform/connectionprofile.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/registry.h"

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
    if (const auto outside = firstOutsideCodePage()) {
        const QString names[] = {DataSourceValue, UserNameValue, PasswordValue};
        throw ZentorError(QStringLiteral("%1 holds a character that code page 936 can't hold; nothing was saved")
                              .arg(names[int(outside->field)]),
                          ZentorError::Kind::Conversion);
    }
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
