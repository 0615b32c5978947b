#pragma once

#include <QString>

#include <memory>

// Registry accessor with HKEY_LOCAL_MACHINE as its root and at most one current
// key at a time. Every key name is taken relative to HKEY_LOCAL_MACHINE (also
// while a key is current); one leading backslash is allowed. Key names and value
// names compare without regard to case, as in Windows.
//
// Failures that the caller is told about are raised as ZentorError of kind
// Registry; a refused open is answered with false.
//
// Windows: the system registry (the 32-bit view, where the profile has always
// lived). Linux: a hive file in the text form of a registry export, standing for
// HKEY_LOCAL_MACHINE (see hivePath()); its file permissions are the access rights.
// The hive is often an export of a 64-bit Windows, which keeps the 32-bit view's
// SOFTWARE\X as SOFTWARE\Wow6432Node\X: keyExists() and openKeyReadOnly() of a
// missing key under SOFTWARE take that twin instead (the key itself wins when
// both are there); openKey() and createKey() never do, so a save always writes
// the key itself and leaves the twin as it was.
// Changes made through a writing accessor are staged and reach the file, replaced
// atomically, when the key is closed (closeKey(), another successful open, or the
// destructor); createKey() reaches it at once.
class Registry
{
public:
    enum class Access {
        Read,      // opens and creates keys for reading
        AllAccess, // the saving accessor: opens and creates keys with all rights
    };

    explicit Registry(Access access = Access::Read);
    ~Registry(); // closes the current key; never throws
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    Access access() const;

    // Whether the key can be opened for reading. The current key does not change.
    bool keyExists(const QString &key);

    // Makes the key current for reading. On refusal answers false and the
    // current key stays as it was.
    bool openKeyReadOnly(const QString &key);

    // Makes the key current with the accessor's rights, creating it when it is
    // missing and canCreate is set. A refusal (missing key, no right to write
    // with AllAccess or to create) answers false without an error.
    bool openKey(const QString &key, bool canCreate);

    // Creates the key (and missing keys above it) and closes it again at once;
    // nothing to do when it exists. The current key does not change.
    // Refusal: ZentorError "Failed to create key <key as given>".
    void createKey(const QString &key);

    // The text of a string value of the current key: REG_SZ or REG_EXPAND_SZ
    // (taken as stored, nothing expanded), up to its first NUL. Empty when the
    // value is missing, has no data or no key is current. "" names the default
    // value. Another type: ZentorError "Invalid data type for '<name>'".
    QString readString(const QString &name);

    // Writes a REG_SZ value into the current key; the text ends at its first NUL.
    // Refusal (no current key, key not open for writing, no right to write):
    // ZentorError "Failed to set data for '<name>'".
    void writeString(const QString &name, const QString &value);

    // Closes the current key, if any. On Linux this commits the staged changes;
    // if that fails the file stays as it was and ZentorError "Failed to set data
    // for '<first written value>'" (or "Failed to create key <key>" when only a
    // key was created) is raised. The key is closed either way.
    void closeKey();

    bool hasCurrentKey() const;

    // Linux: the largest hive file that is read; a larger one counts as no
    // registry at all (a line on standard error names it). A change that would
    // make the file larger is refused with ZentorError and the file stays as
    // it was. Windows: no such limit.
    static qint64 maxFileBytes();

    // Linux: the hive file standing for HKEY_LOCAL_MACHINE, $ZENTOR_REGISTRY_FILE
    // when set and not empty, else BuildSettings::DefaultRegistryFile. An
    // accessor reads it once, when it is constructed. Windows: empty.
    static QString hivePath();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
