#include "platform/jpegimage.h"

#include "common/zentorerror.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <QtGlobal>

namespace {

// libjpeg reports failures through error_exit, which must not return. It jumps
// back into decodeInto() instead; decodeInto() holds only trivially destructible
// objects, so the jump skips no destructor.
struct ErrorManager {
    jpeg_error_mgr pub; // first member: libjpeg sees a jpeg_error_mgr
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (msgLevel -1) are libjpeg's reports of damaged data it could paper
// over, such as a premature end of file; the picture would come out partly grey.
// They are failures here. Trace messages (0 and above) are ignored.
extern "C" void emitMessage(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel < 0)
        errorExit(cinfo);
}

// libjpeg-turbo writes the pixels as a pixmap of the screen holds them
// (QImage::Format_RGB32, 0xffRRGGBB in native byte order): the picture then
// goes onto the screen without a second, converted copy. A libjpeg without
// those output layouts gives three bytes a pixel.
#if defined(JCS_ALPHA_EXTENSIONS)
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE OutputSpace = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE OutputSpace = JCS_EXT_ARGB;
#endif
constexpr int OutputComponents = 4;
constexpr QImage::Format OutputFormat = QImage::Format_RGB32;
#else
constexpr J_COLOR_SPACE OutputSpace = JCS_RGB;
constexpr int OutputComponents = 3;
constexpr QImage::Format OutputFormat = QImage::Format_RGB888;
#endif

// Allocates the target image. Kept out of decodeInto() so that the temporary
// QImage is gone before libjpeg can jump.
bool allocate(QImage *out, JDIMENSION width, JDIMENSION height)
{
    *out = QImage(int(width), int(height), OutputFormat);
    return !out->isNull();
}

uchar *scanLine(QImage *image, int y)
{
    return image->scanLine(y);
}

// Returns false with the reason in err->message when the data is refused.
bool decodeInto(const unsigned char *bytes, unsigned long size, QImage *out, ErrorManager *err)
{
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.emit_message = emitMessage;
    err->message[0] = '\0';

    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    jpeg_create_decompress(&cinfo);
    // Older libjpeg versions take a non-const buffer; it is only read.
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(bytes), size);
    jpeg_read_header(&cinfo, TRUE);

    cinfo.out_color_space = OutputSpace;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.quantize_colors = FALSE;

    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != OutputComponents || cinfo.output_width == 0 || cinfo.output_height == 0
        || cinfo.output_width > 32767 || cinfo.output_height > 32767
        || !allocate(out, cinfo.output_width, cinfo.output_height)) {
        std::snprintf(err->message, sizeof err->message, "unsupported image size or format");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = scanLine(out, int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray &data)
{
    QImage image;
    ErrorManager err;
    if (!decodeInto(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()),
                    &image, &err)) {
        throw ZentorError(QStringLiteral("Invalid JPEG data: %1").arg(QString::fromLocal8Bit(err.message)));
    }
    return image;
}
