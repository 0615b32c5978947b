/*
 * Makes the text of registry exports: the small functions encode single values, and profileHive()
 * sets finished value lines under the profile section with one kind of line end.
 */
#include "support/hivetext.h"

#include "common/unGlobal.h"

#include <QByteArrayList>

namespace TestHive {

QByteArray profileHive(const QByteArray &values, const QByteArray &header, LineEnds ends)
{
    QByteArray t = header + "\n\n" + ProfileSection + "\n" + values;
    // Reduced to LF first, or a CRLF already in the values would become CR CR LF below.
    t.replace("\r\n", "\n");
    if (!values.isEmpty() && !t.endsWith('\n'))
        t += '\n';
    if (ends == LineEnds::CRLF)
        t.replace('\n', "\r\n");
    return t;
}

QByteArray stringValue(const QByteArray &name, const QString &value)
{
    QString v = value;
    // Backslashes go first, or those added before the quotes would be doubled as well.
    v.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return '"' + name + "\"=\"" + v.toUtf8() + "\"\n";
}

QByteArray hexList(const QByteArray &bytes)
{
    QByteArrayList parts;
    // Without the cast a byte from 0x80 up could be taken as negative; 0x0a gives "0a".
    for (char c : bytes)
        parts.append(QByteArray::number(static_cast<uchar>(c), 16).rightJustified(2, '0'));
    return parts.join(',');
}

QByteArray utf16Hex(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        // Low byte first: 'A', U+0041, gives 41,00.
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return hexList(bytes);
}

QByteArray loginDigits(const QString &text)
{
    return EncodeLoginText(text).toLatin1();
}

} // namespace TestHive
