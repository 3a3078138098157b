// The QR code of a viewer link: read back by a real decoder (zbarimg) to exactly the link's text;
// none for a text longer than a QR code can hold.
#include "network/ui/QRCodeImage.h"

#include "platform/URL.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// What zbarimg reads in the picture; empty when it finds no code.
QString decodeQRCode(const QImage &image)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"code.png"_s);
    if (!image.save(path, "PNG"))
        return u"(not saved)"_s;
    QProcess zbar;
    zbar.start(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, u"-Sdisable"_s, u"-Sqrcode.enable"_s, path});
    if (!zbar.waitForFinished(10'000))
        return u"(zbarimg did not finish)"_s;
    return QString::fromUtf8(zbar.readAllStandardOutput()).chopped(1);
}

// The code on white with a quiet zone, each module 4 pixels, as a decoder wants to see it.
QImage printable(const QImage &code)
{
    QImage page(code.width() * 4 + 32, code.height() * 4 + 32, QImage::Format_Grayscale8);
    page.fill(255);
    const QImage large
        = code.scaled(code.width() * 4, code.height() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int y = 0; y < large.height(); ++y)
        std::copy_n(large.constScanLine(y), large.width(), page.scanLine(y + 16) + 16);
    return page;
}

TEST(QRCodeImage, DecodesToExactlyTheLinkOnePixelPerModule)
{
    const QString links[] = {u"http://192.168.77.1:48920"_s, u"http://192.168.77.2:48920/?a=1&b=%C3%A9"_s};
    for (const QString &text : links) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<QImage> code = makeQRCodeImage(*URL::fromText(text));
        ASSERT_TRUE(code);
        // Square, with an odd number of modules (21 + 4 per version), black and white only.
        EXPECT_EQ(code->width(), code->height());
        EXPECT_EQ((code->width() - 21) % 4, 0);
        EXPECT_EQ(code->pixelColor(0, 0), QColor(Qt::black));
        EXPECT_EQ(decodeQRCode(printable(*code)), text);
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
