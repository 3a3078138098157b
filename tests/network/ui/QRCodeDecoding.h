#pragma once

// Reading a QR code back with a real decoder (zbarimg, from zbar-tools).
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>

namespace veltrane::testing {

// The text zbarimg reads in the picture; empty when it finds no code.
inline QString decodeQRCode(const QImage &image)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("code.png"));
    if (!image.save(path, "PNG"))
        return QStringLiteral("(not saved)");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
        {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"), QStringLiteral("-Sqrcode.enable"),
            path});
    if (!zbar.waitForFinished(10'000))
        return QStringLiteral("(zbarimg did not finish)");
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// The picture on white with a margin, each pixel made `scale` pixels square without smoothing.
inline QImage enlarged(const QImage &image, int scale, int margin)
{
    const QImage large
        = image.convertToFormat(QImage::Format_Grayscale8)
              .scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage page(large.width() + 2 * margin, large.height() + 2 * margin, QImage::Format_Grayscale8);
    page.fill(255);
    for (int y = 0; y < large.height(); ++y)
        std::copy_n(large.constScanLine(y), large.width(), page.scanLine(y + margin) + margin);
    return page;
}

} // namespace veltrane::testing
