/*
 * Builds the designer's controls once in the constructor and afterwards only updates them. State
 * flows one way through refresh(), which copies the model into the controls at construction and
 * whenever the model notifies its observer. User input flows the other way, as calls on the model,
 * with style changes going through edit(). Signal blockers in refresh() keep the two directions
 * from feeding each other. The preview is the one late part: refresh() and showEvent() both call
 * showPreview(), which makes it once the server is ready and the designer is visible.
 */
#include "stage/ui/MacStageOverlayDesigner.h"

#include "stage/MacStageOverlay.h"
#include "stage/StageOverlayDesignerModel.h"
#include "stage/overlay/MacStageOverlayServer.h"
#include "stage/ui/OverlayDesignerLabels.h"
#include "stage/ui/OverlayPreviewModule.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

namespace veltrane {

using namespace overlayDesignerLabels;
using Names = MacStageOverlayDesigner::Names;
using Layout = StageOverlayStyle::Layout;
using Preview = StageOverlayClock::Preview;

namespace {

// The enumerator's integer value is stored as the item's data, and refresh() looks the item up by
// it, so reordering this table changes only the order shown. A layout absent from here would leave
// the picker with no selection, as findData() returns -1.
const std::array layoutTitles {std::pair {Layout::centered, QStringLiteral("Centered")},
    std::pair {Layout::split, QStringLiteral("Side by Side")}, std::pair {Layout::corner, QStringLiteral("Corner")}};

const std::array previewTitles {std::pair {Preview::selected, QStringLiteral("Selected timer")},
    std::pair {Preview::countdown, QStringLiteral("Sample countdown")},
    std::pair {Preview::low, QStringLiteral("Low-time warning")},
    std::pair {Preview::overtime, QStringLiteral("Overtime")},
    std::pair {Preview::status, QStringLiteral("No upcoming cues")}};

} // namespace

MacStageOverlayDesigner::MacStageOverlayDesigner(StageOverlayDesignerModel &model, QWidget *parent)
    : MacStageOverlayDesigner(model, OverlayPreviewModule::installed(), parent)
{
}

MacStageOverlayDesigner::MacStageOverlayDesigner(
    StageOverlayDesignerModel &model, OverlayPreviewModule &previewModule, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_previewModule(previewModule)
{
    setObjectName(Names::designer);
    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);

    layout->addWidget(makeNote(introText, Names::intro, TextStyle::callout));
    layout->addWidget(urlRow(QStringLiteral("This Computer"), MacStageOverlayServer::localStageURL()));

    m_networkAccess = new QCheckBox(QStringLiteral("Allow local network access"));
    m_networkAccess->setObjectName(Names::networkAccess);
    // toggled also fires when code changes the box, which is why refresh() blocks its signals.
    connect(m_networkAccess, &QCheckBox::toggled, this, [this](bool on) { m_model.setOverlayNetworkAccess(on); });
    layout->addWidget(m_networkAccess);

    m_networkRows = new QWidget();
    m_networkRows->setObjectName(Names::networkRows);
    m_networkRowsLayout = new QVBoxLayout(m_networkRows);
    m_networkRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_networkRowsLayout->setSpacing(12);
    layout->addWidget(m_networkRows);

    layout->addWidget(pickers());

    // Holds the preview's place between the pickers and the sections, because the preview is
    // created, deleted and created again long after this layout is built.
    auto *const previewSlot = new QWidget();
    m_previewSlot = new QVBoxLayout(previewSlot);
    m_previewSlot->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(previewSlot);

    // Both sections are built at once although they start closed, since refresh() writes to their
    // controls whether or not they are open.
    layout->addWidget(disclosure(QStringLiteral("Customize appearance"), Names::appearanceToggle, appearanceSection()));
    layout->addWidget(disclosure(QStringLiteral("Custom CSS"), Names::customCSSToggle, customCSSSection()));

    // Must stay after every control is made: refresh() uses the control pointers unchecked, and
    // most of them have no initial value. The direct call fills the controls for the first time.
    model.observeOverlayDesign(*this, [this] { refresh(); });
    refresh();
}

QWidget *MacStageOverlayDesigner::pickers()
{
    auto *const row = new QWidget();
    auto *const layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto addPicker = [&](const QString &title, const QString &objectName) {
        auto *const picker = new QComboBox();
        picker->setObjectName(objectName);
        picker->setAccessibleName(title);
        layout->addWidget(makeLabel(title), 0, Qt::AlignVCenter);
        layout->addWidget(picker, 0, Qt::AlignVCenter);
        layout->addSpacing(16);
        return picker;
    };
    m_layout = addPicker(QStringLiteral("Layout"), Names::layoutPicker);
    for (const auto &[value, title] : layoutTitles)
        m_layout->addItem(title, static_cast<int>(value));
    // activated reports only a choice by the user, not setCurrentIndex() in refresh(). It also
    // fires when the current item is chosen again, so the same style may be assigned once more.
    connect(m_layout, &QComboBox::activated, this, [this] {
        const auto chosen = static_cast<Layout>(m_layout->currentData().toInt());
        edit([chosen](StageOverlayStyle &style) { style.layout = chosen; });
    });
    m_previewChoice = addPicker(QStringLiteral("Preview"), Names::previewPicker);
    for (const auto &[value, title] : previewTitles)
        m_previewChoice->addItem(title, static_cast<int>(value));
    connect(m_previewChoice, &QComboBox::activated, this,
        [this] { m_model.setOverlayPreview(static_cast<Preview>(m_previewChoice->currentData().toInt())); });
    layout->addStretch();
    return row;
}

QWidget *MacStageOverlayDesigner::disclosure(const QString &title, const QString &toggleName, QWidget *section)
{
    auto *const group = new QWidget();
    auto *const layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *const toggle = new QToolButton();
    toggle->setObjectName(toggleName);
    toggle->setText(title);
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);
    // An explicit hide, so that showing the designer does not reveal the section along with its
    // parent.
    section->setVisible(false);
    connect(toggle, &QToolButton::toggled, section, [toggle, section](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        section->setVisible(open);
    });
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    layout->addWidget(section);
    return group;
}

void MacStageOverlayDesigner::edit(const std::function<void(StageOverlayStyle &)> &change, SettingsSave save)
{
    // Changes a copy of the model's current style, so the fields that `change` leaves alone keep
    // their latest values and the model receives one complete style.
    StageOverlayStyle style = m_model.stageOverlayStyle();
    change(style);
    m_model.setStageOverlayStyle(style, save);
}

void MacStageOverlayDesigner::refresh()
{
    const StageOverlayStyle &style = m_model.stageOverlayStyle();
    const bool access = m_model.overlayNetworkAccess();
    {
        // Without the blocker, setChecked() would emit toggled and send the value straight back to
        // the model.
        const QSignalBlocker blocker(m_networkAccess);
        m_networkAccess->setChecked(access);
    }
    m_networkAccess->setEnabled(!m_model.isSending() && !m_model.isCheckingProPresenter());
    // The network addresses are asked for only while access is on; otherwise an empty list is
    // passed.
    showNetworkRows(access, access ? m_model.stageOverlay().networkURLs() : QList<URL>());

    {
        const QSignalBlocker layoutBlocker(m_layout);
        m_layout->setCurrentIndex(m_layout->findData(static_cast<int>(style.layout)));
        const QSignalBlocker previewBlocker(m_previewChoice);
        m_previewChoice->setCurrentIndex(m_previewChoice->findData(static_cast<int>(m_model.overlayPreview())));
    }
    showPreview(m_model.stageOverlay().ready());

    refreshAppearance(style);
    // setPlainText() resets the cursor and the undo history, so it runs only when the texts
    // differ. Typing that has already reached the model leaves the editor untouched.
    if (m_css->toPlainText() != style.customCSS) {
        const QSignalBlocker blocker(m_css);
        m_css->setPlainText(style.customCSS);
    }
    m_clearCSS->setEnabled(!style.customCSS.isEmpty());
}

void MacStageOverlayDesigner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A refresh while the designer was hidden made no preview, so the request is repeated now that
    // isVisible() is true.
    showPreview(m_model.stageOverlay().ready());
}

// At most one of m_preview and m_previewUnavailable is set. Either one stops further attempts, so
// a failed load is not retried at each refresh, only after the server has been not ready and then
// ready again. Hiding the designer keeps an existing preview.
void MacStageOverlayDesigner::showPreview(bool ready)
{
    if (!ready) {
        // Deleting a widget also takes it out of its layout, and deleting null does nothing, so
        // this branch may run repeatedly. The pointers are cleared so that the next ready state
        // starts anew.
        delete m_preview;
        m_preview = nullptr;
        delete m_previewUnavailable;
        m_previewUnavailable = nullptr;
        return;
    }
    // Not before the designer is seen: the module brings Chromium into the process.
    if (m_preview || m_previewUnavailable || !isVisible())
        return;
    // A new view each time the server is ready again: the page loads afresh.
    OverlayPreviewModule::Made made
        = m_previewModule.makePreview(m_model.designerClock(), MacStageOverlayServer::localPreviewURL().toQUrl());
    // The result holds either the widget or a text giving the reason, which is put into the
    // unavailable note below.
    if (QWidget **const preview = std::get_if<QWidget *>(&made)) {
        m_preview = *preview;
        m_preview->setObjectName(Names::preview);
        m_previewSlot->addWidget(m_preview);
        return;
    }
    m_previewUnavailable
        = makeNote(previewUnavailableText.arg(std::get<QString>(made)), Names::previewUnavailable, TextStyle::callout);
    m_previewSlot->addWidget(m_previewUnavailable);
}

} // namespace veltrane
