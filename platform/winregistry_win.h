#pragma once

// The Windows registry as the program uses it: HKEY_LOCAL_MACHINE in its 32-bit
// view, one current key at a time, the rights and fallbacks the tool has always
// relied on, and the three failure texts the user sees.
//
// Plain Win32 and the standard library, wide strings in and out, no Qt and no
// exceptions: registry_win.cpp wraps it for the program, and the Wine tests
// (tests/wine) build it with mingw-w64 alone.

#include <windows.h>

#include <string>
#include <utility>

namespace winreg {

// The 32-bit view: on 64-bit Windows the profile lives where the 32-bit tools
// have always kept it, SOFTWARE\Wow6432Node\... in the 64-bit view.
constexpr REGSAM View = KEY_WOW64_32KEY;

// What keyExists() asks for: enough to read the key and list it.
constexpr REGSAM TestRights = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// The failure texts, with the key or value name as the caller gave it.
std::wstring createKeyFailed(const std::wstring &key);  // "Failed to create key <key>"
std::wstring invalidDataType(const std::wstring &name); // "Invalid data type for '<name>'"
std::wstring setDataFailed(const std::wstring &name);   // "Failed to set data for '<name>'"

// Success, or the failure text for the user.
struct Outcome {
    bool ok = true;
    std::wstring message;

    static Outcome failure(std::wstring text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

class Registry
{
public:
    enum class Access {
        Read,      // opens and creates keys with KEY_READ
        AllAccess, // opens and creates keys with KEY_ALL_ACCESS
    };

    explicit Registry(Access access = Access::Read);
    ~Registry(); // closes the current key
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    Access access() const { return m_access; }
    bool hasCurrentKey() const { return m_current != nullptr; }

    // Key names are relative to HKEY_LOCAL_MACHINE; one leading backslash is
    // allowed.

    // Whether the key opens with TestRights. The current key does not change.
    bool keyExists(const std::wstring &key) const;

    // Makes the key current for reading: KEY_READ, else READ_CONTROL |
    // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, else KEY_QUERY_VALUE alone. On
    // refusal answers false and the current key stays as it was.
    bool openKeyReadOnly(const std::wstring &key);

    // Makes the key current with the accessor's rights (KEY_READ or
    // KEY_ALL_ACCESS), creating it (and keys above it) when canCreate is set.
    // Refusal: false, the current key stays as it was.
    bool openKey(const std::wstring &key, bool canCreate);

    // Creates the key (and keys above it) with KEY_ALL_ACCESS and closes it at
    // once; an existing key is fine when it opens with those rights. Refusal:
    // createKeyFailed(key). The current key does not change.
    Outcome createKey(const std::wstring &key);

    // A string value of the current key: REG_SZ or REG_EXPAND_SZ (as stored,
    // nothing expanded), up to its first NUL. Empty text when the value is
    // missing or has no data, or no key is current. L"" names the default
    // value. Another type: invalidDataType(name).
    Outcome readString(const std::wstring &name, std::wstring &text) const;

    // Writes a REG_SZ value into the current key; the text ends at its first
    // NUL. Refusal (no current key, or the key not open for writing):
    // setDataFailed(name).
    Outcome writeString(const std::wstring &name, const std::wstring &value);

    void closeKey();

private:
    REGSAM rights() const;
    void makeCurrent(HKEY key);

    Access m_access;
    HKEY m_current = nullptr;
};

} // namespace winreg
