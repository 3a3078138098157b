// The sharing sheet updates in place: a change of the countdowns keeps the switches of those that
// stay (and so the focus and the scroll position), and a change of the links keeps the rows of
// those that stay and makes the QR code again only for a new first link.
#include "tests/network/ui/QRCodeDecoding.h"
#include "tests/network/ui/SharingSheetFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtEndian>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class SharingSheetInPlace : public SharingSheetFixture {
public:
    SharedTimerSource hall = proPresenter();

    // The hall's sermon read again, under `title`, `seconds` left.
    void readSermon(const QString &title, double seconds)
    {
        SharedTimerReading sermon = reading(hall, u"sermon"_s, seconds);
        sermon.title = title;
        current(hall)->deliver({sermon});
    }
    void setBuiltIns(const QStringList &names)
    {
        QList<WatchTimerSnapshot> timers;
        for (const QString &name : names)
            timers.append(local(name));
        localTimers.set(timers);
    }

protected:
    QStringList switchNames() const
    {
        QStringList names;
        for (const QCheckBox *box : switches())
            names.append(box->text());
        return names;
    }
    QScrollBar &scrollBar() const { return *sheet->findChild<QScrollArea *>()->verticalScrollBar(); }
    QList<QWidget *> linkRows() const
    {
        QList<QWidget *> rows;
        const QLayout &layout = *find(u"viewerLinkRows"_s).layout();
        for (int index = 0; index < layout.count(); ++index) {
            QWidget *const row = layout.itemAt(index)->widget();
            if (row && row->isVisibleTo(sheet.get()))
                rows.append(row);
        }
        return rows;
    }
    static void setInterfaces(QList<DiscoveryIPv4Interface> &list, const QList<quint32> &addresses)
    {
        list.clear();
        quint32 index = 1;
        for (const quint32 address : addresses)
            list.append({u"if%1"_s.arg(index), index++, qToBigEndian(address), qToBigEndian(0xffffff00u)});
    }
};

struct CountdownChange {
    const char *name;
    std::function<void(SharingSheetInPlace &)> change;
    // The switches after it.
    QStringList names;
};

void PrintTo(const CountdownChange &change, std::ostream *out)
{
    *out << change.name;
}

QStringList countdowns(int first, int last)
{
    QStringList names;
    for (int n = first; n <= last; ++n)
        names.append(u"Countdown %1"_s.arg(n));
    return names;
}

// The 12th switch, "Countdown 12", has the focus throughout; "Removed" takes the 13th away.
const CountdownChange countdownChanges[] = {
    {"Added", [](SharingSheetInPlace &t) { t.setBuiltIns(countdowns(1, 21)); }, countdowns(1, 21) << u"Sermon"_s},
    {"AddedFirst", [](SharingSheetInPlace &t) { t.setBuiltIns(countdowns(0, 20)); }, countdowns(0, 20) << u"Sermon"_s},
    {"Removed", [](SharingSheetInPlace &t) { t.setBuiltIns(countdowns(1, 12) + countdowns(14, 20)); },
        countdowns(1, 12) + countdowns(14, 20) << u"Sermon"_s},
    {"Renamed", [](SharingSheetInPlace &t) { t.readSermon(u"Sermon & Prayer"_s, 60); },
        countdowns(1, 20) << u"Sermon && Prayer"_s},
    {"UnrelatedReading", [](SharingSheetInPlace &t) { t.readSermon(u"Sermon"_s, 42); },
        countdowns(1, 20) << u"Sermon"_s},
};

class SharingSheetCountdownChange : public SharingSheetInPlace,
                                    public ::testing::WithParamInterface<CountdownChange> { };

TEST_P(SharingSheetCountdownChange, KeepsTheSwitchesTheFocusAndTheScrollPosition)
{
    startWith({hall});
    readSermon(u"Sermon"_s, 60);
    drainEvents();
    openSheet(20, false);
    ASSERT_EQ(switchNames(), countdowns(1, 20) << u"Sermon"_s);
    QHash<QString, QPointer<QCheckBox>> before;
    for (QCheckBox *box : switches())
        before.insert(box->text(), box);
    QCheckBox *const focused = switches()[11];
    focused->setFocus();
    ASSERT_EQ(sheet->focusWidget(), focused);
    ASSERT_GT(scrollBar().maximum(), 100);
    scrollBar().setValue(100);

    GetParam().change(*this);
    drainEvents();
    EXPECT_EQ(switchNames(), GetParam().names);
    // The renamed one is the sermon's switch still.
    for (QCheckBox *box : switches()) {
        const QString name = box->text() == u"Sermon && Prayer"_s ? u"Sermon"_s : box->text();
        if (before.contains(name)) {
            EXPECT_EQ(box, before[name]) << name.toStdString();
        }
    }
    EXPECT_EQ(sheet->focusWidget(), focused);
    EXPECT_EQ(scrollBar().value(), 100);

    // Tab goes through the switches in their order, and each switch picks its own countdown.
    const QList<QCheckBox *> shown = switches();
    const qsizetype at = shown.indexOf(focused);
    ASSERT_GE(at, 0);
    EXPECT_EQ(focused->nextInFocusChain(), shown[at + 1]);
    EXPECT_EQ(find(u"shareAllSwitch"_s).nextInFocusChain(), shown[0]);
    shown[shown.size() - 2]->click();
    EXPECT_TRUE(broadcast->selected().contains(u"local:"_s + shown[shown.size() - 2]->text()));
}

INSTANTIATE_TEST_SUITE_P(Changes, SharingSheetCountdownChange, ::testing::ValuesIn(countdownChanges),
    [](const auto &info) { return std::string(info.param.name); });

// The rows of the links that stay are kept, and the QR code is made again only when the first
// link changes.
TEST_F(SharingSheetInPlace, ALinkChangeKeepsTheRowsAndTheCodeOfTheLinksThatStay)
{
    setInterfaces(interfaces, {0xc0a84d01u, 0x0a4d0001u});
    openSheet(1);
    ASSERT_TRUE(broadcast->sharing());
    auto &code = find<QLabel>(u"qrCode"_s);
    const qint64 firstCode = code.pixmap().cacheKey();
    QList<QWidget *> rows = linkRows();
    ASSERT_EQ(rows.size(), 2);
    const QPointer<QWidget> firstRow = rows[0];

    // The second address changes; a change of the broadcast shows it.
    setInterfaces(interfaces, {0xc0a84d01u, 0x0a4d0002u});
    broadcast->setSelected({u"local:Countdown 1"_s});
    drainEvents();
    rows = linkRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], firstRow.data());
    EXPECT_EQ(rows[1]->findChild<QLabel *>(u"viewerLink"_s)->text(),
        u"<a href=\"http://10.77.0.2:48920\">http://10.77.0.2:48920</a>"_s);
    EXPECT_EQ(code.pixmap().cacheKey(), firstCode);

    // The first one changes: the code stands for the new first link.
    setInterfaces(interfaces, {0x0a4d0002u});
    broadcast->setSelected({});
    drainEvents();
    rows = linkRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(firstRow && firstRow->isVisibleTo(sheet.get()));
    EXPECT_NE(code.pixmap().cacheKey(), firstCode);
    EXPECT_EQ(decodeQRCode(enlarged(code.grab().toImage(), 3, 0)), u"http://10.77.0.2:48920"_s);
    // Copy takes the link of its own row.
    rows[0]->findChild<QPushButton *>(u"copyLink"_s)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://10.77.0.2:48920"_s);
}

} // namespace
