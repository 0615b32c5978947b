#include "common/unGlobal.h"

#include "common/zentorerror.h"
#include "buildsettings.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

QString StatusText;

const char LoginDigitAlphabet[5] = {BuildSettings::LoginDigitAlphabet[0], BuildSettings::LoginDigitAlphabet[1],
                                    BuildSettings::LoginDigitAlphabet[2], BuildSettings::LoginDigitAlphabet[3], '\0'};

QString ProfileKeyPath()
{
    return VendorKeyPath + QLatin1Char('\\') + DbProfileName;
}

QByteArray EncodeLoginBytes(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 4);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(LoginDigitAlphabet[(b >> 6) & 3]);
        out.append(LoginDigitAlphabet[(b >> 4) & 3]);
        out.append(LoginDigitAlphabet[(b >> 2) & 3]);
        out.append(LoginDigitAlphabet[b & 3]);
    }
    return out;
}

namespace {
// 2-bit value of one decimal digit. A digit that is not in the alphabet
// contributes 0: decoding never fails on it.
int digitValue(char c)
{
    for (int v = 0; v < 4; ++v)
        if (LoginDigitAlphabet[v] == c)
            return v;
    return 0;
}
} // namespace

QByteArray DecodeLoginBytes(const QByteArray &digits)
{
    const qsizetype n = digits.size();
    if (n % 4 != 0 || n == 0)
        return {};
    QByteArray out;
    out.reserve(n / 4);
    for (qsizetype i = 0; i < n; i += 4) {
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = digits.at(i + k);
            if (c < '0' || c > '9') {
                // Every byte before this one is a digit, so a character starts
                // here: name it whole (a Chinese character is two or four bytes).
                // Bytes that start no character of the code page (never so for
                // a text's own bytes) are named by the replacement character.
                const QString rest = FromCodePage(digits.mid(i + k, 4));
                const QString name = rest.isEmpty() ? QString(QChar::ReplacementCharacter)
                                                    : rest.left(rest.at(0).isHighSurrogate() ? 2 : 1);
                throw ZentorError(QStringLiteral("'%1' is not a valid integer value").arg(name),
                                  ZentorError::Kind::Conversion);
            }
            value = value * 4 + digitValue(c);
        }
        out.append(static_cast<char>(value));
    }
    return out;
}

QString EncodeLoginText(const QString &text)
{
    return QString::fromLatin1(EncodeLoginBytes(ToCodePage(text)));
}

QString DecodeLoginText(const QString &digits)
{
    return FromCodePage(DecodeLoginBytes(ToCodePage(digits)));
}

namespace {
// Code page 936 as Windows has it: "GBK"/"windows-936" in ICU. Unlike
// GB18030 it has the single bytes 0x80 ("€") and 0xFF (U+F8F5), and no
// four-byte sequences.
constexpr const char *CodePage936 = "windows-936";

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
} // namespace

#ifdef Q_OS_WIN
// Windows converts with its own tables (Qt has no ICU there, and without ICU
// Qt's converters know no code page 936): "?" for a character the code page
// can't hold or its best-fit look-alike, as the program's Windows peers get.
QByteArray ToCodePage(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int n = WideCharToMultiByte(936, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(936, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {
// One character of the code page (one byte, or a lead and a trail byte), or
// U+FFFD where a pair stands for none. Every byte that leads no pair is a
// character (0xFF too, which the stricter conversion refuses).
QChar codePageCharacter(const char *bytes, int length)
{
    wchar_t c[2] = {};
    const DWORD flags = length == 2 ? MB_ERR_INVALID_CHARS : 0;
    return MultiByteToWideChar(936, flags, bytes, length, c, 2) == 1 ? QChar(char16_t(c[0]))
                                                                     : QChar(QChar::ReplacementCharacter);
}
} // namespace

QString FromCodePage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const int n = int(bytes.size());
    const int length = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.constData(), n, nullptr, 0);
    if (length > 0) {
        QString text(length, Qt::Uninitialized);
        MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.constData(), n, reinterpret_cast<wchar_t *>(text.data()),
                            length);
        return text;
    }
    // Bytes that stand for no character: each such byte or pair is one U+FFFD,
    // as on Linux (Windows alone would drop them or give "?").
    QString text;
    text.reserve(n);
    int i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        const bool pair = isLeadByte(b) && i + 1 < n && isTrailByte(static_cast<unsigned char>(bytes.at(i + 1)));
        text.append(isLeadByte(b) && !pair ? QChar(QChar::ReplacementCharacter)
                                           : codePageCharacter(bytes.constData() + i, pair ? 2 : 1));
        i += pair ? 2 : 1;
    }
    return text;
}
#else
QByteArray ToCodePage(const QString &text)
{
    QStringEncoder enc(CodePage936, QStringConverter::Flag::Stateless);
    return enc.encode(text);
}

QString FromCodePage(const QByteArray &bytes)
{
    QStringDecoder dec(CodePage936, QStringConverter::Flag::Stateless);
    QString text = dec.decode(bytes);
    // The converter drops a lead byte that ends the bytes; like any other byte
    // that starts no character it stands for a replacement character.
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if (isLeadByte(b) && i + 1 == n)
            text.append(QChar::ReplacementCharacter);
        i += isLeadByte(b) && i + 1 < n && isTrailByte(static_cast<unsigned char>(bytes.at(i + 1))) ? 2 : 1;
    }
    return text;
}
#endif

qsizetype FirstOutsideCodePage(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        // The converter stands "?" for a character it can't hold, or a
        // look-alike of the code page: neither comes back as it was.
        const QString character = text.mid(i, length);
        if (FromCodePage(ToCodePage(character)) != character)
            return i;
        i += length;
    }
    return -1;
}

QString FoldFullWidth(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E)
            c = QChar(char16_t(c.unicode() - 0xFF01 + 0x21));
        else if (c.unicode() == 0x3000)
            c = QLatin1Char(' ');
    }
    return out;
}

QString TrimText(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QByteArray TrimBytes(const QByteArray &bytes)
{
    qsizetype b = 0, e = bytes.size();
    while (b < e && static_cast<unsigned char>(bytes.at(b)) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(bytes.at(e - 1)) <= 32)
        --e;
    return bytes.mid(b, e - b);
}

QString DateText(const QDate &date)
{
    if (!date.isValid())
        return {};
    int y = date.year(), m = date.month(), d = date.day();
    if (y < 0 || y > 9999)
        return date.toString(Qt::ISODate);
    // Written digit by digit: every lookup formats a date per label and cell.
    const char16_t text[10] = {char16_t(u'0' + y / 1000),
                               char16_t(u'0' + y / 100 % 10),
                               char16_t(u'0' + y / 10 % 10),
                               char16_t(u'0' + y % 10),
                               u'-',
                               char16_t(u'0' + m / 10),
                               char16_t(u'0' + m % 10),
                               u'-',
                               char16_t(u'0' + d / 10),
                               char16_t(u'0' + d % 10)};
    return QString(reinterpret_cast<const QChar *>(text), 10);
}

QString ErrorReportText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ReadTimeZoneOnce()
{
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
#endif
}
