// libFuzzer target: the splash picture's JPEG decoder and the program icon's
// reader. Arbitrary bytes must give an image of the promised form or a
// ZentorError; never a crash, a libjpeg exit or another exception.

#include "common/zentorerror.h"
#include "platform/iconimage.h"
#include "platform/jpegimage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_image: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
#if defined(ZENTOR_FUZZ_JPEG)
    try {
        const QImage image = DecodeJpeg(in);
        check(!image.isNull() && image.format() == QImage::Format_RGB888, "JPEG decoded to an unexpected form");
    } catch (const ZentorError &e) {
        check(e.message().startsWith(QLatin1String("Invalid JPEG data: ")), "JPEG error without its prefix");
    }
#else
    // The first byte picks the preferred size, as the splash window and the
    // window icon ask for different ones.
    const int preferred = size > 0 ? data[0] : 0;
    try {
        const QImage image = DecodeIcon(in, preferred);
        check(!image.isNull() && image.format() == QImage::Format_ARGB32 && image.width() <= 256
                  && image.height() <= 256,
              "icon decoded to an unexpected form");
    } catch (const ZentorError &e) {
        check(e.message().startsWith(QLatin1String("Invalid icon data: ")), "icon error without its prefix");
    }
#endif
    return 0;
}
