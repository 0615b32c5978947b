// libFuzzer target: the stored-login digit form.
//
// Arbitrary bytes go to DecodeLoginBytes and, read as UTF-8, to DecodeLoginText.
// Decoding must never crash and may fail only with a ZentorError of kind
// Conversion, for an input of a positive multiple of four bytes that holds a
// non-digit, naming that character. When it returns, the result has one byte
// per four digits, and encoding it again gives the input back whenever every
// digit is one of the alphabet's (a digit outside it stands for the value 0).
// The fuzz bytes read as a text must also survive encoding and decoding.

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_login: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

void check(bool ok, const char *what, const QString &detail = QString())
{
    if (!ok)
        fail(what, detail);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QString conversionMessage(const QString &character)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(character);
}

// The digits with every digit outside the alphabet read as the one for 0.
QByteArray canonical(const QByteArray &digits)
{
    QByteArray out = digits;
    for (char &c : out)
        if (!QByteArray(LoginDigitAlphabet).contains(c))
            c = LoginDigitAlphabet[0];
    return out;
}

void bytesForm(const QByteArray &in)
{
    const qsizetype firstNonDigit = [&] {
        for (qsizetype i = 0; i < in.size(); ++i)
            if (!isDigit(in.at(i)))
                return i;
        return qsizetype(-1);
    }();
    const bool decodable = !in.isEmpty() && in.size() % 4 == 0;
    try {
        const QByteArray out = DecodeLoginBytes(in);
        if (!decodable) {
            check(out.isEmpty(), "length not a positive multiple of four gave bytes");
            return;
        }
        check(firstNonDigit < 0, "a non-digit was accepted");
        check(out.size() == in.size() / 4, "wrong result length");
        check(EncodeLoginBytes(out) == canonical(in), "encoding the result does not give the input back",
              QString::fromLatin1(in.left(64)));
    } catch (const ZentorError &e) {
        check(e.kind() == ZentorError::Kind::Conversion, "wrong error kind", e.message());
        check(decodable && firstNonDigit >= 0, "error for an acceptable input", e.message());
        // The message names the one character that starts at the first
        // non-digit, or the replacement character for bytes that start none.
        const QString prefix = QStringLiteral("'");
        const QString suffix = QStringLiteral("' is not a valid integer value");
        check(e.message().startsWith(prefix) && e.message().endsWith(suffix), "wrong message", e.message());
        const QString name = e.message().mid(prefix.size(), e.message().size() - prefix.size() - suffix.size());
        const bool oneCharacter = name.size() == 1 || (name.size() == 2 && name.at(0).isHighSurrogate());
        check(oneCharacter, "message names no single character", e.message());
        check(name == QChar(QChar::ReplacementCharacter) || in.mid(firstNonDigit).startsWith(ToCodePage(name)),
              "message does not name the first non-digit", e.message());
    }
}

void textForm(const QString &text)
{
    // Every text that code page 936 holds survives encoding and decoding.
    const QString digits = EncodeLoginText(text);
    for (QChar c : digits)
        check(QByteArray(LoginDigitAlphabet).contains(char(c.unicode())), "encoder wrote a digit outside the alphabet");
    if (FirstOutsideCodePage(text) < 0)
        check(DecodeLoginText(digits) == text, "text does not survive the digit form", text);

    // The same text taken as a stored digit form.
    const QByteArray bytes = ToCodePage(text);
    try {
        const QString out = DecodeLoginText(text);
        if (bytes.isEmpty() || bytes.size() % 4 != 0)
            check(out.isEmpty(), "length not a positive multiple of four gave text");
        else
            for (QChar c : text)
                check(isDigit(char(c.unicode())) && c.unicode() < 128, "a non-digit was accepted", text);
    } catch (const ZentorError &e) {
        check(e.kind() == ZentorError::Kind::Conversion, "wrong error kind", e.message());
        check(!bytes.isEmpty() && bytes.size() % 4 == 0, "error for an acceptable length", e.message());
        qsizetype i = 0;
        while (i < text.size() && text.at(i).unicode() < 128 && isDigit(char(text.at(i).unicode())))
            ++i;
        check(i < text.size(), "error for an all-digit text", e.message());
        const QString character = text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
        check(e.message() == conversionMessage(character), "message does not name the first non-digit",
              e.message() + QStringLiteral(" / ") + character);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    bytesForm(in);
    textForm(QString::fromUtf8(in));
    return 0;
}
