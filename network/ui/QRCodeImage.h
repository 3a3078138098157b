#pragma once

#include <QImage>

#include <optional>

namespace veltrane {

class URL;

// The QR code of the link's text (its UTF-8 bytes, error correction level M): one black or white
// pixel per module, without a quiet zone, for the view to enlarge without smoothing. None when
// the text cannot be encoded.
std::optional<QImage> makeQRCodeImage(const URL &url);

} // namespace veltrane
