// The QR code of a viewer link: read back by a real decoder (zbarimg) to exactly the link's text;
// none for a text longer than a QR code can hold.
#include "network/ui/QRCodeImage.h"

#include "platform/URL.h"
#include "tests/network/ui/QRCodeDecoding.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(QRCodeImage, DecodesToExactlyTheLinkOnePixelPerModule)
{
    const QString links[] = {u"http://192.168.77.1:48920"_s, u"http://192.168.77.2:48920/?a=1&b=%C3%A9"_s};
    for (const QString &text : links) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<QImage> code = makeQRCodeImage(*URL::fromText(text));
        ASSERT_TRUE(code);
        // Square, 21 modules and 4 more per version, the finder pattern in the very corner (no
        // quiet zone: the view draws the white margin).
        EXPECT_EQ(code->width(), code->height());
        EXPECT_EQ((code->width() - 21) % 4, 0);
        EXPECT_EQ(code->pixelColor(0, 0), QColor(Qt::black));
        // Enlarged, with a quiet zone, as a reader would see it printed.
        EXPECT_EQ(decodeQRCode(enlarged(*code, 4, 16)), text);
    }
}

TEST(QRCodeImage, NoneWhenTheLinkIsTooLongForACode)
{
    // Level M holds at most 2331 bytes.
    const std::optional<URL> tooLong = URL::fromText(u"http://192.168.77.1:48920/"_s + QString(2400, u'a'));
    ASSERT_TRUE(tooLong);
    EXPECT_FALSE(makeQRCodeImage(*tooLong));
}

} // namespace
