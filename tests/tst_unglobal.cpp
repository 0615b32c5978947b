// The shared helpers: stored-login digit form, trimming, date text, and the
// text of the general error report.

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <initializer_list>

// Pins down the shared text helpers with table-driven tests: a slot ending in _data fills typed
// columns, and the slot of the same name without the suffix runs once per row and fetches them.
// Expected login digits are built with digit() from LoginDigitAlphabet, so the tests fix the shape
// of the encoding (one digit per bit pair, highest pair first) without spelling out the alphabet.
// Tests on bytes cover the digit coding itself; tests on text add the step through code page 936.
// The slots share no state, so their order does not matter.
class TestUnGlobal : public QObject
{
    Q_OBJECT

    static char digit(int v) { return LoginDigitAlphabet[v]; }
    // Takes the length from the list rather than from a terminator, so the array holds exactly the
    // listed characters.
    static QByteArray bytes(std::initializer_list<char> chars)
    {
        return QByteArray(chars.begin(), qsizetype(chars.size()));
    }
    // strchr also finds the string's own terminator, so without the second test NUL would count as
    // a member of the alphabet.
    static bool inAlphabet(char c) { return std::strchr(LoginDigitAlphabet, c) != nullptr && c != '\0'; }

private slots:
    void alphabetIsFourDistinctDigits()
    {
        QCOMPARE(qstrlen(LoginDigitAlphabet), 4u);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(LoginDigitAlphabet[i] >= '0' && LoginDigitAlphabet[i] <= '9');
            // Starting at i + 1 compares each pair once. Two equal digits would give two bit pairs
            // the same sign, and decoding could not tell them apart.
            for (int j = i + 1; j < 4; ++j)
                QVERIFY(LoginDigitAlphabet[i] != LoginDigitAlphabet[j]);
        }
    }

    void encodeShapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << QByteArray();
        // 'A' = 0x41 = 01 00 00 01
        QTest::newRow("one byte") << QStringLiteral("A") << bytes({digit(1), digit(0), digit(0), digit(1)});
        // Blanks are not trimmed: 0x20 = 00 10 00 00
        QTest::newRow("leading blank kept") << QStringLiteral(" ") << bytes({digit(0), digit(2), digit(0), digit(0)});
        // "中" in code page 936 is D6 D0: 11 01 01 10, 11 01 00 00
        QTest::newRow("Chinese character, two bytes")
            << QStringLiteral("中")
            << bytes({digit(3), digit(1), digit(1), digit(2), digit(3), digit(1), digit(0), digit(0)});
        // Code page 936's single bytes above 0x7F: "€" is 0x80 = 10 00 00 00,
        // U+F8F5 is 0xFF; GB18030 has neither as one byte.
        QTest::newRow("euro sign, one byte") << QStringLiteral("€") << bytes({digit(2), digit(0), digit(0), digit(0)});
        QTest::newRow("U+F8F5, byte FF") << QStringLiteral("\uF8F5") << bytes({digit(3), digit(3), digit(3), digit(3)});
    }
    void encodeShapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(EncodeLoginText(text).toLatin1(), expected);
        // Decodes the expected digits, not the encoder's output, so a mistake shared by both
        // directions cannot cancel itself out.
        QCOMPARE(DecodeLoginText(QString::fromLatin1(expected)), text);
    }

    // Every byte alone as Windows' code page 936 reads it: ASCII, 0x80 and 0xFF
    // are characters and come back as the same byte; 0x81..0xFE lead a
    // two-byte character and alone stand for none.
    void codePageSingleBytes()
    {
        // The sized constructor makes 0x00 a real one-byte input. A lone lead byte still has to
        // give one character, U+FFFD, and the way back is not tested for it because that character
        // no longer says which byte it came from.
        for (int b = 0; b < 256; ++b) {
            const QByteArray one(1, char(b));
            const QString text = FromCodePage(one);
            QCOMPARE(text.size(), 1);
            if (b >= 0x81 && b <= 0xFE) {
                QCOMPARE(text.front(), QChar(QChar::ReplacementCharacter));
                continue;
            }
            QCOMPARE(ToCodePage(text), one);
        }
        QCOMPARE(FromCodePage("\x80"), QStringLiteral("€"));
        QCOMPARE(FromCodePage("\xFF"), QStringLiteral("\uF8F5"));
        QCOMPARE(FromCodePage("\xA2\xE3"), QStringLiteral("\uE76C")); // GB18030's "€", not code page 936's
        // Four bytes become three characters: a, the pair D6 D0, and a lead byte with nothing
        // after it. The cut-off end must not disturb the pair before it.
        QCOMPARE(FromCodePage("a\xD6\xD0\x81"), QStringLiteral("a中\uFFFD"));
    }

    // The second column is the index of the first character the code page cannot hold, counted in
    // UTF-16 units, or -1 when there is none. In "ab한" it is 2; for the character beyond the BMP
    // it is 1, the first half of its surrogate pair.
    void outsideCodePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("ASCII, Chinese, euro sign") << QStringLiteral("sa 密码€") << -1;
        QTest::newRow("Hangul") << QStringLiteral("ab한") << 2;
        QTest::newRow("character beyond the BMP") << QStringLiteral("a\U0001F600b") << 1;
        QTest::newRow("GB18030 only: U+20AD") << QStringLiteral("x\u20AD") << 1;
    }
    void outsideCodePage()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QCOMPARE(FirstOutsideCodePage(text), qsizetype(at));
    }

    void fullWidthFolds()
    {
        // Full-width forms lie 0xFEE0 above their ASCII twins: Ｄ is U+FF24 and folds to 0x44. The
        // ideographic space U+3000 does not follow that offset and still has to become 0x20, while
        // other Chinese characters stay.
        QCOMPARE(FoldFullWidth(QStringLiteral("Ｄ０００００００１ ａ！～\u3000中")),
                 QStringLiteral("D00000001 a!~ 中"));
    }

    // Two characters of two bytes each, four digits per byte: 2 * 2 * 4 = 16.
    void twoChineseCharactersGiveSixteenDigits() { QCOMPARE(EncodeLoginText(QStringLiteral("密码")).size(), 16); }

    void extremeBytes()
    {
        // A zero byte is data here and must not end the input. 0xFF is the opposite end, negative
        // where char is signed, and has to give the highest digit four times.
        QCOMPARE(EncodeLoginBytes(QByteArray(1, '\0')), QByteArray(4, digit(0)));
        QCOMPARE(EncodeLoginBytes(QByteArray(1, char(0xFF))), QByteArray(4, digit(3)));
    }

    void everyByteRoundTrips()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        // 256 bytes at four digits each make the 1024 checked below. The bytes are then coded one
        // by one as well, so a result that depended on neighbouring bytes would show.
        const QByteArray digits = EncodeLoginBytes(all);
        QCOMPARE(digits.size(), 1024);
        for (char c : digits)
            QVERIFY(inAlphabet(c));
        QCOMPARE(DecodeLoginBytes(digits), all);
        for (int b = 0; b < 256; ++b)
            QCOMPARE(DecodeLoginBytes(EncodeLoginBytes(QByteArray(1, char(b)))), QByteArray(1, char(b)));
    }

    void randomBytesRoundTrip()
    {
        // The fixed seed repeats the same 500 inputs in each run, so a failure can be reproduced.
        // Lengths run from 0 to 63, the empty array included.
        QRandomGenerator rng(20261216);
        for (int i = 0; i < 500; ++i) {
            QByteArray s(rng.bounded(0, 64), Qt::Uninitialized);
            for (char &c : s)
                c = char(rng.bounded(256));
            QCOMPARE(DecodeLoginBytes(EncodeLoginBytes(s)), s);
        }
    }

    void mixedTextRoundTrips()
    {
        const QString text = QStringLiteral(" sa;b}c{d=e 密码 管理员\t");
        QCOMPARE(DecodeLoginText(EncodeLoginText(text)), text);
    }

    // Such input gives empty text and no error, even when it holds letters: "ab" and "x7z" show
    // that the length is judged before the characters.
    void lengthNotMultipleOfFourIsEmpty_data()
    {
        QTest::addColumn<QString>("input");
        for (const char *s : {"1", "ab", "x7z", "12345", "abcdef", "1234 67"})
            QTest::newRow(s) << QString::fromLatin1(s);
        // Two characters but three bytes in the code page; neither count is a multiple of four.
        QTest::newRow("Chinese, odd bytes") << QStringLiteral("中1");
    }
    void lengthNotMultipleOfFourIsEmpty()
    {
        QFETCH(QString, input);
        QCOMPARE(DecodeLoginText(input), QString());
    }

    // Each input fills whole groups of four, so it gets past the length rule and reaches the check
    // of its characters. The first row holds two bad letters, and only the first one is named. In
    // the Chinese row two digits and one two-byte character make up the four bytes.
    void nonDigitFails_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        const QString d = QString(QLatin1Char(digit(0)));
        QTest::newRow("second and sixth are letters")
            << d + QStringLiteral("a") + d + d + d + QStringLiteral("b") + d + d
            << QStringLiteral("'a' is not a valid integer value");
        QTest::newRow("space inside") << d + d + QStringLiteral(" ") + d
                                      << QStringLiteral("' ' is not a valid integer value");
        QTest::newRow("sign") << QStringLiteral("-") + d + d + d << QStringLiteral("'-' is not a valid integer value");
        QTest::newRow("control character")
            << d + d + d + QStringLiteral("\x01") << QStringLiteral("'\x01' is not a valid integer value");
        // Two bytes in code page 936: the character is named whole.
        QTest::newRow("Chinese character")
            << d + d + QStringLiteral("码") << QStringLiteral("'码' is not a valid integer value");
    }
    void nonDigitFails()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        try {
            DecodeLoginText(input);
            // Reached only when nothing was thrown; without it a decoder that accepts the input
            // would pass.
            QFAIL("no error");
        } catch (const ZentorError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.kind(), ZentorError::Kind::Conversion);
        }
    }

    void digitOutsideAlphabetContributesZero()
    {
        // Finds a decimal digit the alphabet lacks. With four distinct digits in the alphabet, the
        // search stops at '4' at the latest.
        char outside = '0';
        while (inAlphabet(outside))
            ++outside;
        // Unlike a letter, such a digit raises no error and counts as the bit pair 00: 00 01 00 01
        // is 0x11.
        const QByteArray in = bytes({outside, digit(1), outside, digit(1)});
        QCOMPARE(DecodeLoginBytes(in), QByteArray(1, char(0x11)));
    }

    void trimming_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("blanks and controls") << QStringLiteral(" \t\r\n\x01 A B \x1f\x20") << QStringLiteral("A B");
        QTest::newRow("inside kept") << QStringLiteral("a \t b") << QStringLiteral("a \t b");
        QTest::newRow("Chinese kept") << QStringLiteral("\t中文 书名\n") << QStringLiteral("中文 书名");
        QTest::newRow("ideographic space is not a blank")
            << QStringLiteral("\u3000书\u3000") << QStringLiteral("\u3000书\u3000");
        QTest::newRow("only blanks") << QStringLiteral(" \t ") << QString();
        QTest::newRow("NUL at the ends") << QString(QChar(0)) + QStringLiteral("x") + QChar(0) << QStringLiteral("x");
    }
    void trimming()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(TrimText(in), out);
        // Runs the same row through the byte version. The second byte of a code page 936 character
        // is 0x40 or higher, so cutting bytes up to 0x20 at the ends cannot split a character.
        QCOMPARE(FromCodePage(TrimBytes(ToCodePage(in))), out);
    }

    void dateText_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary") << QDate(2026, 12, 16) << QStringLiteral("2026-12-16");
        QTest::newRow("padded") << QDate(2001, 2, 3) << QStringLiteral("2001-02-03");
        // The year is padded to four digits, just as month and day are to two. The row after it
        // shows that an invalid date gives empty text.
        QTest::newRow("small year") << QDate(987, 1, 1) << QStringLiteral("0987-01-01");
        QTest::newRow("invalid") << QDate() << QString();
    }
    void dateText()
    {
        QFETCH(QDate, date);
        QFETCH(QString, text);
        QCOMPARE(DateText(date), text);
    }

    // The rows lie on both sides of '.' in character order: the quote (0x27), '!' (0x21) and '.'
    // (0x2E) get no full stop, while '/' (0x2F), letters and Chinese characters do. An empty
    // message stays empty.
    void errorReportFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ends with quote") << QStringLiteral("Invalid data type for 'X'")
                                         << QStringLiteral("Invalid data type for 'X'");
        QTest::newRow("ends with letter")
            << QStringLiteral("Failed to create key A\\B") << QStringLiteral("Failed to create key A\\B.");
        QTest::newRow("ends with full stop") << QStringLiteral("done.") << QStringLiteral("done.");
        QTest::newRow("ends with bang") << QStringLiteral("bad!") << QStringLiteral("bad!");
        QTest::newRow("ends with slash") << QStringLiteral("a/") << QStringLiteral("a/.");
        QTest::newRow("ends with Chinese") << QStringLiteral("连接失败") << QStringLiteral("连接失败.");
    }
    void errorReportFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorReportText(message), shown);
    }
};

QTEST_GUILESS_MAIN(TestUnGlobal)
#include "tst_unglobal.moc"
