#include "platform/LocalTimeText.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

QDateTime localDateTime(Date date)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(date.timeIntervalSince1970() * 1000)), Qt::LocalTime);
}

// Qt has no abbreviated date style: the locale's long date pattern without its weekday and with
// the month's full name shortened ("dddd, MMMM d, yyyy" gives "MMM d, yyyy").
QString abbreviatedDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday with the punctuation and spaces that tie it to the rest.
    static const QRegularExpression weekday(u"dddd[,.\\s]*|[,.\\s]*dddd"_s);
    format.remove(weekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

} // namespace

QString localShortTime(Date date)
{
    const QLocale locale = QLocale::system();
    return locale.toString(localDateTime(date).time(), QLocale::ShortFormat);
}

QString localAbbreviatedDateTime(Date date)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = localDateTime(date);
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + u", "_s
        + locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace veltrane
