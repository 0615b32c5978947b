#pragma once

#include <QString>

#include <optional>

// The connection profile: which ODBC data source the tool connects to, and
// with which login. It lives in the registry key SOFTWARE\QuorvanSoft\Lib
// under HKEY_LOCAL_MACHINE (a hive file on Linux, see Registry), as three
// string values: the data-source name in plain text, the user name and the
// password in the stored-login digit form (EncodeLoginText).
//
// Every reader and writer of the profile goes through this type: the data
// module before it connects, the connection dialog, the administration
// command and the tests.
struct ConnectionProfile {
    QString dataSource;
    QString userName;
    QString password;

    // Whether the profile key can be opened for reading.
    static bool exists();

    // Reads the profile into `into`, value by value in the order data source,
    // user name, password, each trimmed and the login decoded. Answers false,
    // leaving `into` as it was, when there is no profile key. A value that
    // can't be read (not a string, not a digit form) raises ZentorError with
    // the values before it already in `into`, so that a caller can show what
    // reading got as far as; `failedValue`, when given, then names that value
    // (ODBCNAME, USERNAME, PASSWORD).
    static bool load(ConnectionProfile &into, QString *failedValue = nullptr);

    // Code page 936 holds what the profile stores: the first character of the
    // three values (in that order) it can't hold, if any.
    enum class Field { DataSource, UserName, Password };
    struct OutsideCodePage {
        Field field;
        QString character;
    };
    std::optional<OutsideCodePage> firstOutsideCodePage() const;

    enum class SaveResult {
        Saved,
        Refused, // the profile key could not be opened for writing; nothing was written
    };
    // Writes the three values, trimmed and with the login in the digit form,
    // creating the vendor key and the profile key when they are missing, then
    // closes the key, which makes the file replacement atomic on Linux. Other
    // keys and values stay as they were. Raises ZentorError when a key can't
    // be created or the values can't be written, and (Conversion, before
    // anything is written) when a value holds a character code page 936
    // can't (firstOutsideCodePage); also (Registry, before anything is
    // written) when the values could make the profile larger than its readers
    // read (Registry::maxFileBytes).
    SaveResult save() const;

    bool operator==(const ConnectionProfile &) const = default;
};
