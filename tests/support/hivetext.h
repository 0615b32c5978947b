#pragma once

#include <QByteArray>
#include <QString>

// Hive files as the tests write them: regedit exports holding the connection
// profile key, built from value lines.
namespace TestHive {

// The vendor's key and the profile key below HKEY_LOCAL_MACHINE.
inline const QString VendorKey = QStringLiteral("SOFTWARE\\QuorvanSoft");
inline const QString ProfileKey = QStringLiteral("SOFTWARE\\QuorvanSoft\\Lib");

inline const QByteArray Regedit4 = "REGEDIT4";
inline const QByteArray Version5 = "Windows Registry Editor Version 5.00";
inline const QByteArray ProfileSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]";
// Where an export of a 64-bit Windows holds the profile of a 32-bit program.
inline const QByteArray WowProfileSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QuorvanSoft\\Lib]";

enum class LineEnds { CRLF, LF };

// An export: `header`, a blank line, the profile key's section line and
// `values`, value lines separated by '\n' (a last line without its line end
// gets one). Every line ends in `ends`.
QByteArray profileHive(const QByteArray &values, const QByteArray &header = Regedit4, LineEnds ends = LineEnds::CRLF);

// `"name"="value"` with the export's escapes, and its line end.
QByteArray stringValue(const QByteArray &name, const QString &value);

// Bytes as the comma-separated hex digits of a hex(...) value.
QByteArray hexList(const QByteArray &bytes);
// UTF-16LE code units of `text` as a hex list, without a terminator.
QByteArray utf16Hex(const QString &text);
// A login text in the stored digit form, as it stands in a hive.
QByteArray loginDigits(const QString &text);

} // namespace TestHive
