#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// Program-wide state and helpers shared by every part of the tool.

// Empty at start; the connecting message while the connection is being opened;
// exactly "OK" once it is open. Start-up compares it with "OK" to choose its window.
extern QString StatusText;

// Name of the connection profile: the key SOFTWARE\QuorvanSoft\<name> under
// HKEY_LOCAL_MACHINE.
inline const QString DbProfileName = QStringLiteral("Lib");

// Messages and captions used by more than one window.
inline const QString ApplicationTitle = QStringLiteral("修改指定图书的相关日期");
inline const QString ConnectingMessage = QStringLiteral("系统正在连接数据库，请稍候...");
inline const QString StatusOk = QStringLiteral("OK");

// The profile key path below HKEY_LOCAL_MACHINE: "SOFTWARE\QuorvanSoft\Lib".
QString ProfileKeyPath();
inline const QString VendorKeyPath = QStringLiteral("SOFTWARE\\QuorvanSoft");

// The digits that stand for the 2-bit values 0, 1, 2 and 3 in the stored login.
// A build setting (ZENTOR_LOGIN_DIGIT_ALPHABET): one table for a deployment.
extern const char LoginDigitAlphabet[5];

// Stored-login digit form: four digits per byte, most significant bit pair first.
// The byte versions are the definition; the text versions work on the code page
// 936 bytes of the text.
QByteArray EncodeLoginBytes(const QByteArray &bytes);
QByteArray DecodeLoginBytes(const QByteArray &digits); // throws ZentorError (Conversion)
QString EncodeLoginText(const QString &text);
QString DecodeLoginText(const QString &digits); // throws ZentorError (Conversion)

// Code page 936 conversion at the boundaries (registry values, digit form),
// with the code page's own table: 0x80 is "€", 0xFF is U+F8F5, every other
// byte above 0x80 leads a two-byte character. A character the code page can't
// hold becomes "?"; bytes that form no character become U+FFFD.
QByteArray ToCodePage(const QString &text);
QString FromCodePage(const QByteArray &bytes);
// Index of the first character of `text` that code page 936 can't hold (one
// that would not come back from its bytes as it was); -1 when it holds them all.
qsizetype FirstOutsideCodePage(const QString &text);

// Full-width ASCII (U+FF01..U+FF5E, as a Chinese input method types it in
// full-width mode) and the ideographic space become the ASCII characters they
// stand for; the text keeps its length.
QString FoldFullWidth(const QString &text);

// Removes every leading and trailing character of code 0..32. Never touches the
// inside, never a Chinese character (all their bytes are 0x80 or above).
QString TrimText(const QString &text);
QByteArray TrimBytes(const QByteArray &bytes);

// "yyyy-mm-dd" whatever the system's settings; an invalid date gives "".
QString DateText(const QDate &date);

// Local time from the system's zone file, read once: without TZ, the C
// library looks at /etc/localtime again for every date it converts (one
// stat() per value read, 200,000 for the dates of a 100,000-copy record).
// Names that file in TZ when TZ is unset and the file is there; a zone the
// user set stays as it is. Call before the first date is converted.
void ReadTimeZoneOnce();

// The text the general error report shows for an error's message: a full stop
// is appended when the message is not empty and its last character sorts after
// "." in byte order (so "Failed to create key SOFTWARE\QuorvanSoft" gains one,
// while "Invalid data type for 'X'" and "...failed." do not).
QString ErrorReportText(const QString &message);
