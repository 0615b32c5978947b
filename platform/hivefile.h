#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The text of a registry export ("REGEDIT4" or "Windows Registry Editor Version
// 5.00" on its first line), read as the keys and values of HKEY_LOCAL_MACHINE,
// and edited in place.
//
// The bytes are UTF-16LE after a UTF-16 byte-order mark (as regedit writes a
// 5.00 export), UTF-8 after a UTF-8 one, and otherwise UTF-8 unless the text is
// a REGEDIT4 one that is not valid UTF-8: that is an export written in the code
// page of a Chinese Windows and is read as code page 936 as a whole. Edits are
// written in the text's own encoding, line ends and first line; should an edit
// leave a code page 936 text valid UTF-8 but reading otherwise as UTF-8, a
// comment line in code page 936 after the first line keeps it code page 936.
//
// Pure text in, text out: no file system access, nothing logged. Sections of
// other root keys are kept in the text but ignored. Lines that cannot be read are
// skipped (and kept). Edits change as little text as possible: a changed value's
// own lines are replaced, a new value goes to the end of its key's section, a new
// key to the end of the text; every other byte stays where it was.
//
// Key paths are lists of key names below HKEY_LOCAL_MACHINE (empty: the root);
// key and value names compare without regard to case.
class HiveFile
{
public:
    enum class Format {
        Empty,    // no text yet (or only blanks): edits start a version 5.00 text
        Regedit4, // hex(1)/hex(2) bytes are code page 936 (GB18030)
        Version5, // hex(1)/hex(2) bytes are UTF-16LE
    };

    enum class Encoding {
        Utf8,
        Utf16,    // UTF-16LE, after its byte-order mark
        CodePage, // code page 936 (FromCodePage / ToCodePage)
    };

    enum ValueType : quint32 {
        TypeNone = 0,
        TypeString = 1,       // REG_SZ
        TypeExpandString = 2, // REG_EXPAND_SZ
        TypeBinary = 3,       // REG_BINARY ("hex:")
        TypeDword = 4,        // REG_DWORD ("dword:")
    };

    struct Value {
        QString name; // as spelt in the text; "" is the default value ("@")
        quint32 type = TypeNone;
        bool quoted = false; // "name"="text": a REG_SZ held in text
        QString text;        // quoted values
        QByteArray data;     // dword:, hex: and hex(N): values, as the registry holds them
    };

    struct StringRead {
        enum Status { Missing, Text, WrongType };
        Status status = Missing;
        QString text;
    };

    HiveFile() = default; // an empty text
    explicit HiveFile(const QByteArray &text);

    // False when the text is neither empty nor starts with a known first line;
    // such a text has no keys and refuses every edit.
    bool isValid() const { return m_valid; }
    Format format() const { return m_format; }
    Encoding encoding() const { return m_encoding; }
    const QByteArray &text() const { return m_text; }

    // Splits "SOFTWARE\QuorvanSoft\Lib" (one leading and one trailing backslash
    // allowed) into key names. False for an empty key name or a control character.
    static bool splitKeyPath(const QString &key, QStringList *names);

    // A key exists when its section, or a section of a key below it, is in the
    // text (and not deleted later by a [-...] section). The root always exists
    // in a valid text.
    bool keyExists(const QStringList &key) const;
    const Value *value(const QStringList &key, const QString &name) const;

    // The text of a string value (REG_SZ or REG_EXPAND_SZ, as stored), up to its
    // first NUL. A value without data reads as "" whatever its type.
    StringRead readString(const QStringList &key, const QString &name) const;

    // Whether setString() can store a value of this name.
    static bool isStorableName(const QString &name);

    // Adds a section for the key unless it exists. False: invalid text or key,
    // or a key name that the text's encoding cannot hold.
    bool createKey(const QStringList &key);
    // Stores a REG_SZ value (text up to its first NUL), creating the key when it
    // is missing. A text that cannot stand in a quoted line (control characters)
    // is stored as hex(1) in the text's own byte form. False: invalid text, key
    // or name, or a name or text that the text's encoding cannot hold (a code
    // page 936 text keeps only what that code page has); the text is then as it
    // was.
    bool setString(const QStringList &key, const QString &name, const QString &text);

private:
    struct Line {
        qsizetype begin = 0; // first byte
        qsizetype end = 0;   // end of the content, before the line break
        qsizetype next = 0;  // first byte of the next line
    };
    enum class EntryKind { Blank, Comment, Section, Value, Other };
    struct Entry {
        EntryKind kind = EntryKind::Other;
        int first = 0; // first and last line (values may continue over lines)
        int last = 0;
        bool ours = false;     // a section of HKEY_LOCAL_MACHINE
        bool deletion = false; // [-key] or "name"=-
        QString key;           // folded key path of a section
        QString name;          // folded value name
    };
    struct Key {
        QString display;              // path as first spelt in the text
        QHash<QString, Value> values; // by folded name
    };

    void parse();
    QString lineText(int line) const;
    QString decode(const char *bytes, qsizetype size) const;
    QByteArray encode(const QString &text) const;
    bool canHold(const QString &text) const;
    void addKey(const QStringList &names);
    void removeKey(const QString &folded);
    void startText();
    QString displayPath(const QStringList &key) const;
    QString sectionLine(const QStringList &key) const;
    std::optional<QStringList> valueLines(const QString &name, const QString &text) const;
    void replaceLines(int first, int last, const QStringList &lines);
    void insertAfter(int line, const QStringList &lines);
    void appendSection(const QStringList &key, const QStringList &lines);
    void keepCodePage();

    QByteArray m_text;
    bool m_valid = true;
    Format m_format = Format::Empty;
    Encoding m_encoding = Encoding::Utf8;
    qsizetype m_start = 0; // first byte after the byte-order mark
    QString m_eol = QStringLiteral("\n");
    QList<Line> m_lines;
    QList<Entry> m_entries;
    QHash<QString, Key> m_keys; // by folded path
};
