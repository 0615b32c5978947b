// Windows registry, HKEY_LOCAL_MACHINE. The wide-character calls are used: the
// registry keeps its texts in UTF-16, so values that code page 936 programs
// wrote read back unchanged, whatever the code page of this system.
//
// The 32-bit view is used on 64-bit Windows too (KEY_WOW64_32KEY), so that the
// profile is found where the 32-bit tools have always kept it.

#include "platform/registry.h"

#include "common/zentorerror.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr REGSAM RegistryView = KEY_WOW64_32KEY;

std::wstring keyName(const QString &key)
{
    return (key.startsWith(QLatin1Char('\\')) ? key.mid(1) : key).toStdWString();
}

ZentorError createFailed(const QString &key)
{
    return ZentorError(QStringLiteral("Failed to create key ") + key, ZentorError::Kind::Registry);
}

ZentorError setFailed(const QString &name)
{
    return ZentorError(QStringLiteral("Failed to set data for '") + name + QLatin1Char('\''),
                       ZentorError::Kind::Registry);
}

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

} // namespace

struct Registry::Private {
    Access access = Access::Read;
    HKEY current = nullptr;

    REGSAM rights() const { return (access == Access::AllAccess ? KEY_ALL_ACCESS : KEY_READ) | RegistryView; }

    void change(HKEY key)
    {
        if (current)
            RegCloseKey(current);
        current = key;
    }
};

Registry::Registry(Access access)
    : d(std::make_unique<Private>())
{
    d->access = access;
}

Registry::~Registry()
{
    d->change(nullptr);
}

Registry::Access Registry::access() const
{
    return d->access;
}

QString Registry::hivePath()
{
    return {};
}

bool Registry::hasCurrentKey() const
{
    return d->current != nullptr;
}

bool Registry::keyExists(const QString &key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName(key).c_str(), 0,
                      READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | RegistryView, &h)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

bool Registry::openKeyReadOnly(const QString &key)
{
    const std::wstring name = keyName(key);
    for (REGSAM rights : {REGSAM(KEY_READ), REGSAM(READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS),
                          REGSAM(KEY_QUERY_VALUE)}) {
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, rights | RegistryView, &h) == ERROR_SUCCESS) {
            d->change(h);
            return true;
        }
    }
    return false;
}

bool Registry::openKey(const QString &key, bool canCreate)
{
    const std::wstring name = keyName(key);
    HKEY h = nullptr;
    LONG rc;
    if (canCreate) {
        DWORD disposition = 0;
        rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, d->rights(),
                             nullptr, &h, &disposition);
    } else {
        rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, d->rights(), &h);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    d->change(h);
    return true;
}

void Registry::createKey(const QString &key)
{
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | RegistryView, nullptr, &h, &disposition)
        != ERROR_SUCCESS)
        throw createFailed(key);
    RegCloseKey(h);
}

QString Registry::readString(const QString &name)
{
    if (!d->current)
        return {};
    const std::wstring valueName = name.toStdWString();
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(d->current, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || size == 0)
        return {};
    if (!isStringType(type))
        throw ZentorError(QStringLiteral("Invalid data type for '") + name + QLatin1Char('\''),
                          ZentorError::Kind::Registry);

    std::vector<wchar_t> buffer;
    for (;;) {
        buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
        DWORD got = DWORD(buffer.size() * sizeof(wchar_t));
        const LONG rc = RegQueryValueExW(d->current, valueName.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE *>(buffer.data()), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return {};
        if (!isStringType(type))
            throw ZentorError(QStringLiteral("Invalid data type for '") + name + QLatin1Char('\''),
                              ZentorError::Kind::Registry);
        size = got;
        break;
    }
    // The text ends at its first NUL, stored terminator or not.
    const size_t units = size / sizeof(wchar_t);
    size_t length = 0;
    while (length < units && buffer[length] != L'\0')
        ++length;
    return QString::fromWCharArray(buffer.data(), qsizetype(length));
}

void Registry::writeString(const QString &name, const QString &value)
{
    const qsizetype nul = value.indexOf(QChar(0));
    const std::wstring text = (nul < 0 ? value : value.left(nul)).toStdWString();
    if (!d->current
        || RegSetValueExW(d->current, name.toStdWString().c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(text.c_str()), DWORD((text.size() + 1) * sizeof(wchar_t)))
               != ERROR_SUCCESS)
        throw setFailed(name);
}

void Registry::closeKey()
{
    d->change(nullptr);
}
