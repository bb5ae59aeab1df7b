#include "desktop/png_image.h"

#include <png.h>

#include <QtEndian>

namespace desktop {

namespace {

// An icon, not a poster: larger claims are taken for a broken file.
constexpr png_uint_32 kMaxSide = 4096;

} // namespace

QImage DecodePng(QByteArrayView bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), std::size_t(bytes.size())))
        return {};
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return {};
    }
    // QImage::Format_ARGB32 holds 0xAARRGGBB words: in memory B, G, R, A on a little-endian machine.
    png.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (image.isNull()) {
        png_image_free(&png);
        return {};
    }
    // For 8-bit channels the row stride counts bytes.
    if (!png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}

} // namespace desktop
