// The wide-character calls throughout: the registry keeps its texts in UTF-16,
// so values that code page 936 programs wrote read back unchanged, whatever the
// code page of this system.

#include "platform/winregistry_win.h"

#include <vector>

namespace winreg {

namespace {

// The Win32 calls take subkey paths without a leading backslash. Just one is removed: \SOFTWARE\X
// becomes SOFTWARE\X. Failure texts keep the caller's spelling.
std::wstring keyName(const std::wstring &key)
{
    return !key.empty() && key.front() == L'\\' ? key.substr(1) : key;
}

bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

} // namespace

std::wstring createKeyFailed(const std::wstring &key)
{
    return L"Failed to create key " + key;
}

std::wstring invalidDataType(const std::wstring &name)
{
    return L"Invalid data type for '" + name + L"'";
}

std::wstring setDataFailed(const std::wstring &name)
{
    return L"Failed to set data for '" + name + L"'";
}

Registry::Registry(Access access) : m_access(access)
{}

Registry::~Registry()
{
    closeKey();
}

// View has to be part of each open or create: without it a 64-bit build would reach the 64-bit
// view and find other keys.
REGSAM Registry::rights() const
{
    return (m_access == Access::AllAccess ? KEY_ALL_ACCESS : KEY_READ) | View;
}

// Takes ownership of key and closes the handle it replaces, so at most one stays open. The openers
// call it only after success, which is what leaves the old key current on a refusal. With nullptr
// it just closes, and a repeated close does nothing.
void Registry::makeCurrent(HKEY key)
{
    if (m_current)
        RegCloseKey(m_current);
    m_current = key;
}

void Registry::closeKey()
{
    makeCurrent(nullptr);
}

bool Registry::keyExists(const std::wstring &key) const
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName(key).c_str(), 0, TestRights | View, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

bool Registry::openKeyReadOnly(const std::wstring &key)
{
    const std::wstring name = keyName(key);
    // A key whose rights an administrator narrowed still opens with less.
    for (REGSAM wanted : {REGSAM(KEY_READ), TestRights, REGSAM(KEY_QUERY_VALUE)}) {
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, wanted | View, &h) == ERROR_SUCCESS) {
            makeCurrent(h);
            return true;
        }
    }
    // Reached only after all three opens failed; a missing key goes through them all too, since
    // the error code isn't looked at.
    return false;
}

bool Registry::openKey(const std::wstring &key, bool canCreate)
{
    const std::wstring name = keyName(key);
    HKEY h = nullptr;
    LONG rc;
    if (canCreate) {
        DWORD disposition = 0;
        rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, rights(), nullptr,
                             &h, &disposition);
    } else {
        rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, rights(), &h);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    makeCurrent(h);
    return true;
}

Outcome Registry::createKey(const std::wstring &key)
{
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | View, nullptr, &h, &disposition)
        != ERROR_SUCCESS)
        return Outcome::failure(createKeyFailed(key));
    RegCloseKey(h);
    return {};
}

Outcome Registry::readString(const std::wstring &name, std::wstring &text) const
{
    text.clear();
    if (!m_current)
        return {};
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer this call reports just type and size. The size test comes before the type
    // test, so a value of any type with no data reads as empty text instead of failing.
    if (RegQueryValueExW(m_current, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    if (!isStringType(type))
        return Outcome::failure(invalidDataType(name));

    // The value may change between the two calls: ask again until it fits.
    std::vector<wchar_t> buffer;
    for (;;) {
        // Sized in whole characters with two spare: 7 stored bytes give 3 + 2 = 5 characters, 10
        // bytes, so an odd byte count or slight growth fits without another round.
        buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
        DWORD got = DWORD(buffer.size() * sizeof(wchar_t));
        const LONG rc =
            RegQueryValueExW(m_current, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return {};
        // The value may have been replaced by one of another type since the first query.
        if (!isStringType(type))
            return Outcome::failure(invalidDataType(name));
        size = got;
        break;
    }
    // The text ends at its first NUL, stored terminator or not.
    const size_t units = size / sizeof(wchar_t);
    size_t length = 0;
    // Only whole characters count: of 7 bytes the last is dropped, leaving 3 units to search.
    while (length < units && buffer[length] != L'\0')
        ++length;
    text.assign(buffer.data(), length);
    return {};
}

Outcome Registry::writeString(const std::wstring &name, const std::wstring &value)
{
    const std::wstring text = value.substr(0, value.find(L'\0'));
    // The byte count includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes, and empty
    // text as 2.
    if (!m_current
        || RegSetValueExW(m_current, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          DWORD((text.size() + 1) * sizeof(wchar_t)))
               != ERROR_SUCCESS)
        return Outcome::failure(setDataFailed(name));
    return {};
}

} // namespace winreg
