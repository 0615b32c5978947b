/*
 * Picks one image from an icon file's directory and turns its palette bitmap into a QImage.
 * DecodeIcon checks the file header, scores the directory entries by width and passes the best one
 * to decodeBitmap, which takes the real dimensions from the bitmap's own header. Both read through
 * one Reader, so an offset or size that points outside the data ends in fail() and its exception.
 */
#include "platform/iconimage.h"

#include "common/zentorerror.h"

#include <QtEndian>

#include <cstdlib>
#include <limits>

namespace {

[[noreturn]] void fail(const char *reason)
{
    throw ZentorError(QStringLiteral("Invalid icon data: %1").arg(QLatin1String(reason)));
}

// Bounds-checked little-endian reads from the file.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}

    quint8 u8(qsizetype at) const
    {
        need(at, 1);
        return quint8(m_data[at]);
    }
    quint16 u16(qsizetype at) const
    {
        need(at, 2);
        return qFromLittleEndian<quint16>(ptr(at));
    }
    quint32 u32(qsizetype at) const
    {
        need(at, 4);
        return qFromLittleEndian<quint32>(ptr(at));
    }
    qint32 i32(qsizetype at) const
    {
        need(at, 4);
        return qFromLittleEndian<qint32>(ptr(at));
    }

    // Compares by subtraction because at + count could overflow with offsets taken from the file;
    // at > size is tested first, so the difference can't be negative.
    void need(qsizetype at, qsizetype count) const
    {
        if (at < 0 || count < 0 || at > m_data.size() || count > m_data.size() - at)
            fail("file is truncated");
    }

private:
    const uchar *ptr(qsizetype at) const { return reinterpret_cast<const uchar *>(m_data.constData()) + at; }
    // A reference, not a copy: the byte array must outlive the Reader.
    const QByteArray &m_data;
};

struct Entry {
    int width; // 0 in the directory stands for 256
    int height;
    qsizetype offset;
    qsizetype size;
};

QImage decodeBitmap(const Reader &in, const Entry &entry)
{
    const qsizetype at = entry.offset;
    in.need(at, entry.size);
    // A bitmap header starts with its own size, and 40 is that of BITMAPINFOHEADER, whose field
    // offsets are used below.
    if (in.u32(at) != 40) {
        if (in.u32(at) == 0x474e5089) // "\x89PNG"
            fail("PNG-compressed icon images are not supported");
        fail("unknown bitmap header");
    }
    const qint32 width = in.i32(at + 4);
    const qint32 doubledHeight = in.i32(at + 8); // colour bitmap and mask, one above the other
    const int bitCount = in.u16(at + 14);
    const quint32 compression = in.u32(at + 16);
    quint32 colours = in.u32(at + 32);
    // These limits also keep the stride and size products below small.
    if (width <= 0 || width > 256 || doubledHeight <= 0 || doubledHeight % 2 != 0 || doubledHeight / 2 > 256)
        fail("bad image size");
    if (compression != 0)
        fail("compressed bitmaps are not supported");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8)
        fail("only palette images of 1, 4 or 8 bits per pixel are supported");
    const quint32 maxColours = 1u << bitCount;
    if (colours == 0)
        colours = maxColours;
    if (colours > maxColours)
        fail("palette too large");
    const int height = doubledHeight / 2;

    const qsizetype paletteAt = at + 40;
    // Sized for every index the bit depth can form, so a pixel beyond a short palette reads black
    // instead of running off the list.
    QList<QRgb> palette(maxColours, qRgb(0, 0, 0));
    for (quint32 i = 0; i < colours; ++i) {
        const qsizetype p = paletteAt + qsizetype(i) * 4; // blue, green, red, reserved
        palette[i] = qRgb(in.u8(p + 2), in.u8(p + 1), in.u8(p));
    }

    // Rows are padded to whole 32-bit units: 17 pixels of 4 bits are 68 bits, so 3 units or 12
    // bytes.
    const qsizetype colourStride = ((qsizetype(width) * bitCount + 31) / 32) * 4;
    const qsizetype maskStride = ((qsizetype(width) + 31) / 32) * 4;
    const qsizetype colourAt = paletteAt + qsizetype(colours) * 4;
    const qsizetype maskAt = colourAt + colourStride * height;
    in.need(colourAt, colourStride * height);
    in.need(maskAt, maskStride * height);

    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        fail("out of memory");
    const int perByte = 8 / bitCount;
    const int valueMask = int(maxColours) - 1;
    for (int y = 0; y < height; ++y) {
        const qsizetype row = colourAt + colourStride * (height - 1 - y); // stored bottom-up
        const qsizetype maskRow = maskAt + maskStride * (height - 1 - y);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int byte = in.u8(row + x / perByte);
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1
            // by 0.
            const int shift = 8 - bitCount * (x % perByte + 1);
            const int index = (byte >> shift) & valueMask;
            const bool clear = ((in.u8(maskRow + x / 8) >> (7 - x % 8)) & 1);
            out[x] = clear ? qRgba(0, 0, 0, 0) : palette[index];
        }
    }
    return image;
}

} // namespace

QImage DecodeIcon(const QByteArray &data, int preferredSize)
{
    const Reader in(data);
    if (in.u16(0) != 0 || in.u16(2) != 1)
        fail("not an icon file");
    const int count = in.u16(4);
    if (count == 0)
        fail("no images");

    // Always replaced in the loop, as count is at least 1 and every score is below the int
    // maximum.
    Entry best{};
    int bestScore = std::numeric_limits<int>::max();
    for (int i = 0; i < count; ++i) {
        const qsizetype e = 6 + qsizetype(i) * 16;
        Entry entry;
        entry.width = in.u8(e) ? in.u8(e) : 256;
        entry.height = in.u8(e + 1) ? in.u8(e + 1) : 256;
        entry.size = in.u32(e + 8);
        entry.offset = in.u32(e + 12);
        // Lower is better. For a preferred size of 40, widths 32 and 48 both score 8 and the
        // earlier entry stays; without a preference, 256 scores 0.
        const int score = preferredSize > 0 ? std::abs(entry.width - preferredSize) : 256 - entry.width;
        if (score < bestScore) {
            bestScore = score;
            best = entry;
        }
    }
    return decodeBitmap(in, best);
}
