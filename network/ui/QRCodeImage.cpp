/*
 * Encodes a link's text with libqrencode and copies the resulting square of modules into a
 * grayscale image.
 */
#include "network/ui/QRCodeImage.h"

#include "platform/URL.h"

#include <qrencode.h>

#include <memory>

namespace veltrane {

std::optional<QImage> makeQRCodeImage(const URL &url)
{
    const QByteArray bytes = url.absoluteString().toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits; the deleter frees it on both
    // returns.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(
            int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        // Each row is addressed through scanLine because QImage pads rows to four bytes: 25
        // modules occupy 28.
        uchar *const line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // The lowest bit of each module is its colour: 1 dark.
            line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
        }
    }
    return image;
}

} // namespace veltrane
