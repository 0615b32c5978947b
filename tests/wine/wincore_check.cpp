// The Win32 registry core (platform/winregistry_win.cpp) against the real Win32
// API, as Wine implements it. Plain C++, no Qt: built with mingw-w64 by
// scripts/lib/wine.sh and run under wine by tst_wine and by
// scripts/make-wine-exports.sh.
//
//   wincore_check check GROUP      checks of one group (or "all"); prints a line
//                                  per check and "N passed, N failed"; exit 1
//                                  when any failed
//   wincore_check write-profile ODBC USER PASS
//                                  saves the profile as the connection dialog
//                                  does (arguments: UTF-8 bytes in hex)
//   wincore_check read-profile     prints NAME=<UTF-8 hex> or NAME!<error> for
//                                  the three values, or "no profile"
//   wincore_check fixtures         writes the keys that tests/data's exports hold

#include "platform/winregistry_win.h"

#include <sddl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using winreg::Outcome;
using winreg::Registry;

namespace {

// Drives winreg::Registry from the command line and compares what it does with what plain registry
// calls find under HKEY_LOCAL_MACHINE. wmain picks one mode; runChecks hands each chosen group a
// key of its own and a shared Checks that counts and prints. A group first builds its keys with
// the raw helpers, then narrows their rights, then exercises the core, and often looks behind it
// with rawExists or rawValue. The profile modes use the core alone to write and read the three
// connection values, and the fixtures mode adds raw values of other types and in the 64-bit view.
// Results leave as lines on stdout and an exit code.
const std::wstring Vendor = L"SOFTWARE\\QuorvanSoft";
// Lies directly below Vendor, which is why writeProfile sees to Vendor first.
const std::wstring Profile = L"SOFTWARE\\QuorvanSoft\\Lib";

// Converts in two calls, one to measure and one to fill. The explicit length keeps the terminator
// out of the result and lets a NUL inside the text through.
std::string utf8(const std::wstring &s)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (s.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of utf8(), with the same measuring call and the same early return for empty input.
std::wstring fromUtf8(const std::string &s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps the shift non-negative: 0xE4 gives the indexes 14 and 4, hence "e4". A
    // signed char would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const std::wstring &hex)
{
    // Setting bit 0x20 turns a capital into its small letter, so both cases work: 'B' | 0x20 is
    // 'b', and 'b' - 'a' + 10 is 11. The input has to consist of hex digits; nothing else is
    // recognised.
    auto value = [](wchar_t c) {
        return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10;
    };
    std::string out;
    // Reads pairs, "4c" becoming 4 * 16 + 12 = 0x4C. The i + 1 bound keeps the second index inside
    // the text and leaves an unpaired last digit unread.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

void say(const std::string &line)
{
    // Writes by length, so a NUL in the text does not cut the line. stdout stays in text mode,
    // where Windows ends lines with CR LF; a reader has to trim the CR.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// --- raw Win32 access, for setting up and for looking behind the core ---------

HKEY rawCreate(const std::wstring &key, REGSAM view = winreg::View)
{
    HKEY h = nullptr;
    // Opens the key or creates it together with missing parents. The view flag travels in the
    // access mask and decides whether the 32-bit or the 64-bit tree is meant. The open handle goes
    // to the caller, and null means failure.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view,
                        nullptr, &h, nullptr)
        != ERROR_SUCCESS)
        return nullptr;
    return h;
}

// Stores any type with any bytes, which the core's text-only writing cannot do. size counts bytes;
// null data with size 0 makes a value that exists but holds nothing.
bool rawSet(const std::wstring &key, const std::wstring &name, DWORD type, const void *data, DWORD size,
            REGSAM view = winreg::View)
{
    HKEY h = rawCreate(key, view);
    if (!h)
        return false;
    // The result is kept until the handle is closed, so a failed write releases the key too.
    const bool ok = RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE *>(data), size) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

bool rawSetText(const std::wstring &key, const std::wstring &name, DWORD type, const std::wstring &text,
                bool terminator = true, REGSAM view = winreg::View)
{
    // Counts bytes, not characters: "LibODBC" takes (7 + 1) * 2 = 16 with its NUL and 14 without.
    // Reading one character past size() is allowed because data() ends with a terminator.
    return rawSet(key, name, type, text.data(), DWORD((text.size() + (terminator ? 1 : 0)) * sizeof(wchar_t)), view);
}

bool rawExists(const std::wstring &key, REGSAM view)
{
    HKEY h = nullptr;
    // False also covers a key that exists but refuses KEY_QUERY_VALUE, so "nothing made" is shown
    // only where that right would be granted.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Type and bytes of a value, seen through the 32-bit view; type REG_NONE and
// "<missing>" when it is not there.
std::pair<DWORD, std::string> rawValue(const std::wstring &key, const std::wstring &name)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | winreg::View, &h) != ERROR_SUCCESS)
        return {REG_NONE, "<no key>"};
    DWORD type = 0, size = 0;
    std::string data;
    // The first query passes no buffer and learns the size; the second fetches the bytes and
    // reports the size again, to which the string is then cut.
    if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
        data.resize(size);
    } else {
        type = REG_NONE;
        data = "<missing>";
    }
    RegCloseKey(h);
    return {type, data};
}

std::string bytesOf(const std::wstring &text, bool terminator)
{
    // Copies the UTF-16 text as it lies in memory, so the result can be compared with rawValue()
    // byte for byte: "new" with its NUL is 3 * 2 + 2 = 8 bytes.
    std::string out(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(wchar_t));
    if (terminator)
        out.append(2, '\0');
    return out;
}

// Narrows the key's rights to what the SDDL text grants everyone.
bool restrict(const std::wstring &key, const wchar_t *sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The call allocates the descriptor, which has to be released with LocalFree once the key has
    // taken its copy.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    HKEY h = nullptr;
    // Asks for WRITE_DAC alone, the right needed to replace the access list. Values must be in
    // place before this runs: rawSet() wants KEY_ALL_ACCESS, which the narrowed key no longer
    // grants.
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, WRITE_DAC | winreg::View, &h) == ERROR_SUCCESS;
    ok = ok && RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
    if (h)
        RegCloseKey(h);
    LocalFree(sd);
    return ok;
}

// Everyone may: query values only; query, list and read the rights (no
// KEY_NOTIFY, so not KEY_READ); read (KEY_READ, nothing to write); nothing.
const wchar_t *const QueryOnly = L"D:P(A;;0x0001;;;WD)";
// 0x20009 is READ_CONTROL (0x20000) + KEY_ENUMERATE_SUB_KEYS (0x8) + KEY_QUERY_VALUE (0x1). The P
// after D: blocks entries inherited from the parent key, which would otherwise add rights back.
const wchar_t *const TestOnly = L"D:P(A;;0x20009;;;WD)";
// The mask above plus KEY_NOTIFY (0x10), which together make KEY_READ.
const wchar_t *const ReadOnly = L"D:P(A;;0x20019;;;WD)";
// A list without entries grants nothing, unlike a missing list, which would let everyone in.
const wchar_t *const NoRights = L"D:P";

// --- the checks ---------------------------------------------------------------

// The failure texts the user sees, spelt out here rather than taken from the core.
std::wstring createFailed(const std::wstring &key)
{
    return L"Failed to create key " + key;
}
std::wstring typeInvalid(const std::wstring &name)
{
    return L"Invalid data type for '" + name + L"'";
}
std::wstring setFailed(const std::wstring &name)
{
    return L"Failed to set data for '" + name + L"'";
}

// Gathers the results of one run. same() and outcome() only build the detail text and pass their
// verdict to expect(), so counting and printing happen in one place. A failed check does not stop
// the group; the checks after it still run.
struct Checks {
    int passed = 0;
    int failed = 0;
    std::string group;

    void expect(bool ok, const std::string &what, const std::string &detail = {})
    {
        if (ok) {
            ++passed;
            say("ok   " + group + ": " + what);
        } else {
            ++failed;
            // tst_wine picks out failures by FAIL at the start of a line, so the word has to stay
            // there.
            say("FAIL " + group + ": " + what + (detail.empty() ? "" : " (" + detail + ")"));
        }
    }
    void same(const std::wstring &got, const std::wstring &want, const std::string &what)
    {
        expect(got == want, what, "got \"" + utf8(got) + "\", want \"" + utf8(want) + "\"");
    }
    // An outcome: success (want empty) or a failure with exactly that text.
    void outcome(const Outcome &got, const std::wstring &want, const std::string &what)
    {
        // Success must come with an empty message. A failure with an empty message matches no
        // expectation, because an empty want asks for success.
        const bool match = want.empty() ? got.ok && got.message.empty() : !got.ok && got.message == want;
        expect(match, what,
               "got " + (got.ok ? std::string("success") : "\"" + utf8(got.message) + "\"") + ", want "
                   + (want.empty() ? std::string("success") : "\"" + utf8(want) + "\""));
    }
};

// Each run works below a key of its own, so a prefix can be used again.
std::wstring runBase()
{
    // Process id and tick count together set runs apart. The path has to start with SOFTWARE,
    // because checkView() cuts that word off by its length.
    return L"SOFTWARE\\QuorvanSoft\\Check" + std::to_wstring(GetCurrentProcessId()) + L"_"
           + std::to_wstring(GetTickCount64());
}

std::wstring readText(Registry &reg, const std::wstring &name, Outcome *outcome = nullptr)
{
    // The marker shows whether readString() wrote to the text at all: a missing value has to leave
    // it empty, and a core that did not touch it would return "<untouched>".
    std::wstring text = L"<untouched>";
    const Outcome o = reg.readString(name, text);
    if (outcome)
        *outcome = o;
    return text;
}

void checkKeyExists(Checks &c, const std::wstring &base)
{
    const std::wstring key = base + L"\\Plain";
    const std::wstring query = base + L"\\QueryOnly";
    const std::wstring test = base + L"\\TestOnly";
    c.expect(rawCreate(key) && rawCreate(query) && rawCreate(test), "set-up");
    rawSetText(key, L"V", REG_SZ, L"kept");
    // Comes after the keys are made, since the raw helpers ask for full rights.
    c.expect(restrict(query, QueryOnly) &&restrict(test, TestOnly), "set-up: narrowed rights");

    Registry reg;
    c.expect(!reg.keyExists(base + L"\\Missing"), "a missing key does not exist");
    c.expect(reg.keyExists(key), "an existing key exists");
    c.expect(reg.keyExists(L"\\" + key), "one leading backslash is allowed");
    // Changes the case of the whole path, not just of the last key.
    std::wstring upper = key;
    for (wchar_t &ch : upper)
        ch = towupper(ch);
    c.expect(reg.keyExists(upper), "key names compare without regard to case");
    c.expect(reg.keyExists(test), "READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS is enough");
    c.expect(!reg.keyExists(query), "KEY_QUERY_VALUE alone is not enough");

    // V exists only in the Plain key, so reading "kept" after the two tests below shows that they
    // did not switch the current key.
    c.expect(reg.openKeyReadOnly(key), "open a key");
    c.expect(!reg.keyExists(base + L"\\Missing") && reg.keyExists(test), "test other keys");
    c.same(readText(reg, L"V"), L"kept", "testing keys leaves the current key alone");
}

void checkOpenKeyReadOnly(Checks &c, const std::wstring &base)
{
    const std::wstring plain = base + L"\\Plain";
    const std::wstring test = base + L"\\TestOnly";
    const std::wstring query = base + L"\\QueryOnly";
    const std::wstring none = base + L"\\NoRights";
    // Each value names its own key, for example "value of Plain", so a later read tells which key
    // is current. The + 1 skips the backslash after base.
    for (const std::wstring &k : {plain, test, query, none})
        rawSetText(k, L"V", REG_SZ, L"value of " + k.substr(base.size() + 1));
    c.expect(restrict(test, TestOnly) &&restrict(query, QueryOnly) &&restrict(none, NoRights),
             "set-up: narrowed rights");

    Registry reg(Registry::Access::AllAccess); // read-only opens ignore the accessor's rights
    c.expect(!reg.openKeyReadOnly(base + L"\\Missing") && !reg.hasCurrentKey(), "a missing key: refused");
    c.expect(reg.openKeyReadOnly(plain) && reg.hasCurrentKey(), "KEY_READ");
    c.same(readText(reg, L"V"), L"value of Plain", "reads the key");
    c.expect(!reg.openKeyReadOnly(none), "no rights at all: refused");
    // A refused open must not close or replace the key opened before it.
    c.same(readText(reg, L"V"), L"value of Plain", "a refused open leaves the current key");
    c.expect(reg.openKeyReadOnly(test), "without KEY_NOTIFY: READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS");
    c.same(readText(reg, L"V"), L"value of TestOnly", "reads the narrowed key");
    // Opening is more lenient than testing: checkKeyExists() expects keyExists() to refuse a key
    // with these same rights.
    c.expect(reg.openKeyReadOnly(query), "KEY_QUERY_VALUE alone");
    c.same(readText(reg, L"V"), L"value of QueryOnly", "reads the key opened with the least rights");

    c.expect(reg.openKeyReadOnly(plain), "open again");
    // The accessor was made with AllAccess, yet the handle was opened for reading, and that
    // decides.
    c.outcome(reg.writeString(L"V", L"x"), setFailed(L"V"), "a key opened for reading takes no values");
    c.expect(rawValue(plain, L"V").second == bytesOf(L"value of Plain", true), "the value is as it was");
    reg.closeKey();
    c.expect(!reg.hasCurrentKey(), "closeKey leaves no key current");
}

void checkOpenKey(Checks &c, const std::wstring &base)
{
    const std::wstring plain = base + L"\\Plain";
    const std::wstring locked = base + L"\\ReadOnly";
    rawSetText(plain, L"V", REG_SZ, L"old");
    rawSetText(locked, L"V", REG_SZ, L"locked");
    c.expect(restrict(locked, ReadOnly), "set-up: narrowed rights");

    // Made without an access argument, which gives an accessor for reading. The second argument of
    // openKey() says whether a missing key may be created.
    Registry reader;
    c.expect(reader.openKey(plain, false), "Read: opens an existing key");
    c.same(readText(reader, L"V"), L"old", "Read: reads it");
    c.outcome(reader.writeString(L"V", L"x"), setFailed(L"V"), "Read: KEY_READ takes no values");
    c.expect(reader.openKey(locked, false), "Read: a key that grants KEY_READ opens");

    Registry writer(Registry::Access::AllAccess);
    c.expect(writer.openKey(plain, false), "AllAccess: opens an existing key");
    c.outcome(writer.writeString(L"V", L"new"), L"", "AllAccess: writes");
    c.expect(rawValue(plain, L"V").second == bytesOf(L"new", true), "AllAccess: the value reached the registry");
    // This accessor needs full rights, so the key the reader has just opened is refused here, with
    // or without permission to create.
    c.expect(!writer.openKey(locked, false), "AllAccess: a key that grants only KEY_READ is refused");
    c.expect(!writer.openKey(locked, true), "AllAccess: also when creating");
    c.same(readText(writer, L"V"), L"new", "a refused open leaves the current key");

    // Two levels are missing, so the create below also has to make the key in between. The refused
    // open comes first, while neither level exists.
    const std::wstring fresh = base + L"\\Fresh\\Deeper";
    c.expect(!writer.openKey(fresh, false) && !rawExists(fresh, winreg::View),
             "missing, no create: refused, nothing made");
    c.expect(writer.openKey(fresh, true) && rawExists(fresh, winreg::View),
             "missing, create: made with the keys above it");
    c.outcome(writer.writeString(L"A", L"1"), L"", "the created key takes values");
    // The accessor's access limits the rights on the opened key, not the making of a new one.
    c.expect(reader.openKey(base + L"\\ReadCreated", true) && rawExists(base + L"\\ReadCreated", winreg::View),
             "Read: creating works too");
}

void checkCreateKey(Checks &c, const std::wstring &base)
{
    const std::wstring parent = base + L"\\LockedParent";
    const std::wstring locked = base + L"\\ReadOnly";
    const std::wstring current = base + L"\\Current";
    rawCreate(parent);
    rawCreate(locked);
    rawSetText(current, L"V", REG_SZ, L"current");
    // Narrowed last: the parent then refuses new keys below it, and the other key refuses the full
    // access that createKey() asks for.
    c.expect(restrict(parent, ReadOnly) &&restrict(locked, ReadOnly), "set-up: narrowed rights");

    Registry reg; // createKey needs no writing accessor
    c.expect(reg.openKeyReadOnly(current), "open a key");
    const std::wstring nested = base + L"\\New\\Below\\Key";
    c.outcome(reg.createKey(nested), L"", "creates a key and the keys above it");
    c.expect(rawExists(nested, winreg::View), "the key is there");
    c.outcome(reg.createKey(nested), L"", "an existing key is fine");
    c.outcome(reg.createKey(L"\\" + base + L"\\Slash"), L"", "one leading backslash is allowed");
    c.expect(rawExists(base + L"\\Slash", winreg::View), "and names the same key");
    // The backslash is dropped to find the key but kept in the message, so the expected text is
    // built from the same string.
    const std::wstring refused = L"\\" + parent + L"\\Child";
    c.outcome(reg.createKey(refused), createFailed(refused),
              "below a key that refuses it: the text names the key as given");
    c.expect(!rawExists(parent + L"\\Child", winreg::View), "nothing made");
    // The key exists and createKey() still fails, so success means the key can be opened with full
    // rights, not merely that it is there.
    c.outcome(reg.createKey(locked), createFailed(locked), "an existing key that refuses KEY_ALL_ACCESS");
    c.same(readText(reg, L"V"), L"current", "the current key stays");
}

void checkReadString(Checks &c, const std::wstring &base)
{
    const std::wstring key = base + L"\\Values";
    const DWORD number = 0x12345678;
    const unsigned char bytes[] = {0x37, 0x39, 0x00};
    // The literal's own terminator supplies the second closing NUL: a, NUL, b, NUL, NUL, five
    // characters or 10 bytes in sizeof.
    const wchar_t multi[] = L"a\0b\0";
    // Put together from pieces because a string built from one literal would end at the NUL. All
    // five characters and a terminator are stored, yet only "ab" may be read back.
    const std::wstring cut = std::wstring(L"ab") + L'\0' + L"cd";
    // 40000 characters are 80002 bytes with the NUL, so a reader with a small fixed buffer would
    // fail here.
    const std::wstring big(40000, L'书');
    // The chain stops at the first write that fails, and the set-up check below reports it.
    bool ok =
        rawSetText(key, L"Sz", REG_SZ, L"LibODBC") && rawSetText(key, L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\图书")
        && rawSetText(key, L"Chinese", REG_SZ, L"图书馆 \"总馆\" C:\\数据\\") && rawSetText(key, L"Cut", REG_SZ, cut)
        && rawSetText(key, L"NoTerminator", REG_SZ, L"open", false) && rawSet(key, L"NoData", REG_SZ, nullptr, 0)
        && rawSetText(key, L"", REG_SZ, L"default") && rawSetText(key, L"Big", REG_SZ, big)
        && rawSet(key, L"Number", REG_DWORD, &number, sizeof number)
        && rawSet(key, L"Bytes", REG_BINARY, bytes, sizeof bytes) && rawSet(key, L"EmptyBytes", REG_BINARY, nullptr, 0)
        && rawSet(key, L"Multi", REG_MULTI_SZ, multi, sizeof multi);
    c.expect(ok, "set-up");

    Registry reg;
    Outcome o;
    // Runs before any key is open: reading then counts as success with empty text, the same answer
    // a missing value gets further down.
    c.same(readText(reg, L"Sz", &o), L"", "no current key: empty text");
    c.expect(o.ok, "no current key: no failure");
    c.expect(reg.openKeyReadOnly(key), "open");
    c.same(readText(reg, L"Sz"), L"LibODBC", "REG_SZ");
    c.same(readText(reg, L"sz"), L"LibODBC", "value names compare without regard to case");
    c.same(readText(reg, L"Expand"), L"%SystemRoot%\\图书", "REG_EXPAND_SZ as stored, nothing expanded");
    c.same(readText(reg, L"Chinese"), L"图书馆 \"总馆\" C:\\数据\\", "Chinese text, quotes and backslashes");
    c.same(readText(reg, L"Cut"), L"ab", "the text ends at its first NUL");
    c.same(readText(reg, L"NoTerminator"), L"open", "a text stored without its NUL");
    c.same(readText(reg, L"NoData"), L"", "a value without data");
    c.same(readText(reg, L""), L"default", "the default value");
    c.same(readText(reg, L"Big"), big, "a long text");
    c.same(readText(reg, L"Missing", &o), L"", "a missing value: empty text");
    c.expect(o.ok, "a missing value: no failure");
    // The type matters only when there is data: a REG_BINARY value of zero bytes reads as empty
    // text, while the three filled ones below are refused by name.
    c.same(readText(reg, L"EmptyBytes", &o), L"", "another type without data: empty text");
    c.expect(o.ok, "another type without data: no failure");
    for (const wchar_t *name : {L"Number", L"Bytes", L"Multi"}) {
        readText(reg, name, &o);
        c.outcome(o, typeInvalid(name), "another type: " + utf8(name));
    }
}

void checkWriteString(Checks &c, const std::wstring &base)
{
    const std::wstring key = base + L"\\Written";
    Registry reg(Registry::Access::AllAccess);
    // Writing without a current key is a failure, whereas reading without one is not.
    c.outcome(reg.writeString(L"V", L"x"), setFailed(L"V"), "no current key");
    c.expect(reg.openKey(key, true), "open");
    c.outcome(reg.writeString(L"Plain", L"LibODBC"), L"", "a text");
    // Looks at the stored type and bytes directly, because reading back through the core could
    // hide a wrong type or a missing NUL.
    auto [type, data] = rawValue(key, L"Plain");
    c.expect(type == REG_SZ && data == bytesOf(L"LibODBC", true), "stored as REG_SZ with its NUL");
    c.outcome(reg.writeString(L"Chinese", L"图书馆 \"总馆\" C:\\数据\\"), L"", "Chinese text, quotes, backslashes");
    c.expect(rawValue(key, L"Chinese").second == bytesOf(L"图书馆 \"总馆\" C:\\数据\\", true), "stored as given");
    c.outcome(reg.writeString(L"Cut", std::wstring(L"ab") + L'\0' + L"cd"), L"", "a text with a NUL");
    c.expect(rawValue(key, L"Cut").second == bytesOf(L"ab", true), "stored up to the NUL");
    c.outcome(reg.writeString(L"Empty", L""), L"", "an empty text");
    std::tie(type, data) = rawValue(key, L"Empty");
    // Two zero bytes: empty text still stores its terminator, unlike a value with no data.
    c.expect(type == REG_SZ && data == std::string(2, '\0'), "stored as a lone NUL");
    const DWORD number = 7;
    // Puts a number there behind the core's back, so the write has to replace the type as well as
    // the data.
    rawSet(key, L"Number", REG_DWORD, &number, sizeof number);
    c.outcome(reg.writeString(L"Number", L"7"), L"", "over a value of another type");
    c.expect(rawValue(key, L"Number").first == REG_SZ, "it becomes REG_SZ");
    std::wstring back;
    c.expect(reg.readString(L"Chinese", back).ok && back == L"图书馆 \"总馆\" C:\\数据\\", "reads back");
}

void checkView(Checks &c, const std::wstring &base)
{
    // base is SOFTWARE\QuorvanSoft\CheckN: its twin in the 64-bit view.
    const std::wstring key = base + L"\\View";
    // "SOFTWARE" is 8 letters, so substr(8) starts at the backslash: SOFTWARE\QuorvanSoft\...
    // becomes SOFTWARE\Wow6432Node\QuorvanSoft\...
    const std::wstring wow = L"SOFTWARE\\Wow6432Node" + key.substr(8);
    Registry reg(Registry::Access::AllAccess);
    c.outcome(reg.createKey(key), L"", "create through the core");
    // Both lookups use the 64-bit view, where the redirected key shows under its real place.
    // Together they show that the core reached the 32-bit tree and nothing else.
    c.expect(rawExists(wow, KEY_WOW64_64KEY), "the key lands under Wow6432Node in the 64-bit view");
    c.expect(!rawExists(key, KEY_WOW64_64KEY), "and not in the 64-bit SOFTWARE itself");
    c.expect(reg.openKey(key, false), "open");
    c.outcome(reg.writeString(L"V", L"32"), L"", "write");
    reg.closeKey();

    const std::wstring only64 = base + L"\\Only64";
    // The same kind of path exists only in the other tree, so a core that forgot the view flag
    // would find it.
    c.expect(rawSetText(only64, L"V", REG_SZ, L"64", true, KEY_WOW64_64KEY), "set-up: a key in the 64-bit view only");
    c.expect(!reg.keyExists(only64) && !reg.openKeyReadOnly(only64), "the core does not see it");
}

int runChecks(const std::wstring &group)
{
    // The map is ordered by name, so "all" runs the groups alphabetically, not in the order
    // listed.
    const std::map<std::wstring, std::function<void(Checks &, const std::wstring &)>> groups = {
        {L"keyExists", checkKeyExists}, {L"openKeyReadOnly", checkOpenKeyReadOnly}, {L"openKey", checkOpenKey},
        {L"createKey", checkCreateKey}, {L"readString", checkReadString},           {L"writeString", checkWriteString},
        {L"view", checkView},
    };
    Checks c;
    const std::wstring base = runBase();
    bool known = false;
    for (const auto &[name, run] : groups) {
        if (group != L"all" && group != name)
            continue;
        known = true;
        c.group = utf8(name);
        // A subkey per group keeps names such as Plain and ReadOnly apart when "all" runs several
        // groups below one base.
        run(c, base + L"\\" + name);
    }
    if (!known) {
        say("unknown group " + utf8(group));
        // Differs from the 1 of a failed check, so a mistyped group name can be told from a
        // failure.
        return 2;
    }
    say(std::to_string(c.passed) + " passed, " + std::to_string(c.failed) + " failed");
    // Requires at least one passed check, so a group that checks nothing does not count as
    // success.
    return c.failed == 0 && c.passed > 0 ? 0 : 1;
}

// --- the profile, as the program handles it ---------------------------------

int writeProfile(const std::wstring &odbc, const std::wstring &user, const std::wstring &password)
{
    Registry reg(Registry::Access::AllAccess);
    // Collects the results instead of stopping at the first failure, so one refused value does not
    // keep the others from being written and each failure gets its own line.
    std::vector<Outcome> outcomes;
    if (!reg.keyExists(Vendor))
        outcomes.push_back(reg.createKey(Vendor));
    if (!reg.keyExists(Profile))
        outcomes.push_back(reg.createKey(Profile));
    if (!reg.openKey(Profile, true)) {
        say("open refused");
        return 1;
    }
    // The three texts are stored as given. Login digits have to be made by the caller, as tst_wine
    // does with EncodeLoginText().
    outcomes.push_back(reg.writeString(L"ODBCNAME", odbc));
    outcomes.push_back(reg.writeString(L"USERNAME", user));
    outcomes.push_back(reg.writeString(L"PASSWORD", password));
    reg.closeKey();
    int rc = 0;
    for (const Outcome &o : outcomes)
        if (!o) {
            say(utf8(o.message));
            rc = 1;
        }
    return rc;
}

int readProfile()
{
    Registry reg;
    // A key that exists but refuses the rights for testing or opening counts as no profile too.
    // The exit code stays 0, so a caller has to look at the text.
    if (!reg.keyExists(Profile) || !reg.openKeyReadOnly(Profile)) {
        say("no profile");
        return 0;
    }
    for (const wchar_t *name : {L"ODBCNAME", L"USERNAME", L"PASSWORD"}) {
        std::wstring text;
        const Outcome o = reg.readString(name, text);
        // Hex keeps line breaks, quotes and Chinese text on one plain line: LibODBC prints as
        // ODBCNAME=4c69624f444243. A missing value prints an empty text after '=', because
        // readString() reports it as success; '!' marks a real failure.
        say(utf8(name) + (o ? "=" + toHex(utf8(text)) : "!" + utf8(o.message)));
    }
    return 0;
}

// The keys that tests/data/wine-export-*.reg hold (see scripts/make-wine-exports.sh).
int writeFixtures()
{
    // Carries the result through the function. Each raw write below is skipped once an earlier
    // step has failed, so the final message speaks for all of them.
    bool ok = true;
    // The 32-bit view, as the tool keeps it: SOFTWARE\Wow6432Node\... on 64-bit Windows.
    ok = writeProfile(L"LibWow", L"79397137", L"") == 0 && ok;
    const std::wstring types = L"SOFTWARE\\QuorvanSoft\\Types";
    const DWORD number = 0x12345678;
    const unsigned char bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
    // As in checkReadString(), the literal's terminator is the second NUL that closes the list: 11
    // characters, 22 bytes.
    const wchar_t multi[] = L"第一\0second\0";
    ok = ok && rawSetText(types, L"Text", REG_SZ, L"图书馆 \"总馆\" C:\\数据\\");
    ok = ok && rawSetText(types, L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\图书\\目录");
    ok = ok
         && rawSetText(types, L"LongExpand", REG_EXPAND_SZ,
                       L"%ProgramFiles%\\QuorvanSoft\\图书馆管理系统\\数据源\\配置");
    ok = ok && rawSet(types, L"Number", REG_DWORD, &number, sizeof number);
    ok = ok && rawSet(types, L"Bytes", REG_BINARY, bytes, sizeof bytes);
    ok = ok && rawSet(types, L"Lines", REG_MULTI_SZ, multi, sizeof multi);
    ok = ok && rawSetText(types, L"Empty", REG_SZ, L"");
    ok = ok && rawSetText(types, L"Break", REG_SZ, L"第一行\r\n第二行");
    // An empty name addresses the key's default value.
    ok = ok && rawSetText(types, L"", REG_SZ, L"默认值");
    // The 64-bit view: where a 32-bit Windows, or a 64-bit tool, keeps it.
    ok = ok && rawSetText(Profile, L"ODBCNAME", REG_SZ, L"LibPlain", true, KEY_WOW64_64KEY);
    // Same path as the profile written at the top, but another key, because the view differs. The
    // two keep different ODBC names, LibWow and LibPlain, so it shows which one was read.
    ok = ok && rawSetText(Profile, L"USERNAME", REG_SZ, L"79397137", true, KEY_WOW64_64KEY);
    ok = ok && rawSetText(Profile, L"PASSWORD", REG_SZ, L"", true, KEY_WOW64_64KEY);
    say(ok ? "fixtures written" : "fixtures failed");
    return ok ? 0 : 1;
}

} // namespace

// Each mode asks for its exact number of arguments, the program name included. Anything else falls
// through to the usage line and exit code 2.
int wmain(int argc, wchar_t **argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"check" && argc == 3)
        return runChecks(argv[2]);
    // Hex spares quotes, backslashes and Chinese text the trip through command-line quoting. An
    // empty password still has to be passed as an empty argument, or the count is 4 and the mode
    // is not recognised.
    if (mode == L"write-profile" && argc == 5)
        return writeProfile(fromUtf8(fromHex(argv[2])), fromUtf8(fromHex(argv[3])), fromUtf8(fromHex(argv[4])));
    if (mode == L"read-profile" && argc == 2)
        return readProfile();
    if (mode == L"fixtures" && argc == 2)
        return writeFixtures();
    say("usage: wincore_check check GROUP|all | write-profile ODBC USER PASS | read-profile | fixtures");
    return 2;
}
