// The overlay's addresses: this computer's row, and one per local network address while network
// access is on, each with its copy button.
#include "stage/ui/MacStageOverlayDesigner.h"

#include "stage/ui/MiddleElidedLabel.h"
#include "stage/ui/OverlayDesignerLabels.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

namespace veltrane {

using namespace overlayDesignerLabels;
using Names = MacStageOverlayDesigner::Names;

QWidget *MacStageOverlayDesigner::urlRow(const QString &label, const URL &url)
{
    auto *const row = new QWidget();
    row->setObjectName(Names::urlRow);
    auto *const layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *const name = makeLabel(label);
    setTextStyle(*name, TextStyle::callout, true);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addSpacing(10);
    layout->addStretch(1);
    auto *const address = new MiddleElidedLabel(url.absoluteString());
    address->setObjectName(Names::url);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Slightly smaller than the application's font: at 13 points the address is set in 11.5.
    mono.setPointSizeF(QApplication::font().pointSizeF() - 1.5);
    address->setFont(mono);
    // The factor of 100 against the spacer's 1 favours the address when spare width is shared out.
    layout->addWidget(address, 100, Qt::AlignVCenter);
    layout->addSpacing(8);
    auto *const copy = new QPushButton(QStringLiteral("Copy"));
    copy->setObjectName(Names::copy);
    copy->setAccessibleName(QStringLiteral("Copy ") + label + QStringLiteral(" overlay URL"));
    // The address is captured by value, because the button outlives the list that `url` refers
    // into.
    connect(copy, &QPushButton::clicked, this, [url] { copyURL(url); });
    layout->addWidget(copy, 0, Qt::AlignVCenter);
    return row;
}

void MacStageOverlayDesigner::copyURL(const URL &url)
{
    // Setting the text replaces every format the clipboard held.
    QGuiApplication::clipboard()->setText(url.absoluteString());
}

// m_shownURLs tells three states apart: no value while access is off, an empty list while the hint
// is shown, and otherwise the addresses in order. It starts without a value, so a first call with
// access off finds nothing to rebuild.
void MacStageOverlayDesigner::showNetworkRows(bool access, const QList<URL> &urls)
{
    m_networkRows->setVisible(access);
    std::optional<QList<QString>> texts;
    if (access) {
        texts.emplace();
        for (const URL &url : urls)
            texts->append(url.absoluteString());
    }
    // Refreshes come after every model change, so unchanged rows are kept, along with the keyboard
    // focus on a copy button. With two addresses, the first call builds two rows and the next
    // equal call returns here.
    if (texts == m_shownURLs)
        return;
    m_shownURLs = texts;
    // takeAt() gives null once the layout is empty. The item does not own its widget, so both are
    // deleted, the widget first while the item can still name it.
    while (QLayoutItem *item = m_networkRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!access)
        return;
    if (urls.isEmpty())
        m_networkRowsLayout->addWidget(makeNote(noNetworkText, Names::noNetworkHint, TextStyle::callout));
    for (const URL &url : urls)
        m_networkRowsLayout->addWidget(urlRow(QStringLiteral("Local network"), url));
}

} // namespace veltrane
