#include "stage/ui/MacStageOverlayDesigner.h"

#include "platform/RawEnum.h"
#include "platform/Text.h"
#include "stage/MacStageOverlay.h"
#include "stage/StageOverlayDesignerModel.h"
#include "stage/overlay/MacStageOverlayServer.h"
#include "stage/ui/StageOverlayPreview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace veltrane {

using Names = MacStageOverlayDesigner::Names;
using Layout = StageOverlayStyle::Layout;
using Preview = StageOverlayClock::Preview;

namespace {

enum class TextStyle {
    callout,
    caption,
};

// The callout and caption sizes of the main window, relative to the application font; secondary
// text in the dimmed colour.
void setTextStyle(QWidget &widget, TextStyle style, bool secondary)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() + (style == TextStyle::callout ? -0.5 : -1.5));
    widget.setFont(font);
    if (secondary)
        widget.setForegroundRole(QPalette::PlaceholderText);
}

QLabel *makeLabel(const QString &text, const QString &objectName = {})
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeNote(const QString &text, const QString &objectName, TextStyle style)
{
    QLabel *const label = makeLabel(text, objectName);
    label->setWordWrap(true);
    setTextStyle(*label, style, true);
    return label;
}

// A URL in one line, cut in the middle when the row is too narrow; the full text is its tool tip.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QString text)
        : m_text(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setToolTip(m_text);
        setMinimumWidth(80);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_text);
    }

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_text), QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_text;
};

const std::array layoutTitles {std::pair {Layout::centered, QStringLiteral("Centered")},
    std::pair {Layout::split, QStringLiteral("Side by Side")}, std::pair {Layout::corner, QStringLiteral("Corner")}};

const std::array previewTitles {std::pair {Preview::selected, QStringLiteral("Selected timer")},
    std::pair {Preview::countdown, QStringLiteral("Sample countdown")},
    std::pair {Preview::low, QStringLiteral("Low-time warning")},
    std::pair {Preview::overtime, QStringLiteral("Overtime")},
    std::pair {Preview::status, QStringLiteral("No upcoming cues")}};

// A stored size as a slider position: within the range, a stored value outside it (or not a
// number) shown at the nearer end.
int sliderPosition(double value, int minimum, int maximum)
{
    if (std::isnan(value))
        return minimum;
    return static_cast<int>(std::clamp(std::trunc(value), double(minimum), double(maximum)));
}

void setSwatch(QPushButton &button, const QColor &color)
{
    QPixmap swatch(28, 16);
    swatch.fill(color);
    QPainter painter(&swatch);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    painter.end();
    button.setIcon(QIcon(swatch));
    button.setIconSize(swatch.size());
}

} // namespace

MacStageOverlayDesigner::MacStageOverlayDesigner(StageOverlayDesignerModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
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
    connect(m_networkAccess, &QCheckBox::toggled, this, [this](bool on) { m_model.setOverlayNetworkAccess(on); });
    layout->addWidget(m_networkAccess);

    m_networkRows = new QWidget();
    m_networkRows->setObjectName(Names::networkRows);
    m_networkRowsLayout = new QVBoxLayout(m_networkRows);
    m_networkRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_networkRowsLayout->setSpacing(12);
    layout->addWidget(m_networkRows);

    layout->addWidget(pickers());

    auto *const previewSlot = new QWidget();
    m_previewSlot = new QVBoxLayout(previewSlot);
    m_previewSlot->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(previewSlot);

    layout->addWidget(disclosure(QStringLiteral("Customize appearance"), Names::appearanceToggle, appearanceSection()));
    layout->addWidget(disclosure(QStringLiteral("Custom CSS"), Names::customCSSToggle, customCSSSection()));

    model.observeOverlayDesign(*this, [this] { refresh(); });
    refresh();
}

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
    mono.setPointSizeF(QApplication::font().pointSizeF() - 1.5);
    address->setFont(mono);
    layout->addWidget(address, 100, Qt::AlignVCenter);
    layout->addSpacing(8);
    auto *const copy = new QPushButton(QStringLiteral("Copy"));
    copy->setObjectName(Names::copy);
    copy->setAccessibleName(QStringLiteral("Copy ") + label + QStringLiteral(" overlay URL"));
    connect(copy, &QPushButton::clicked, this, [url] { copyURL(url); });
    layout->addWidget(copy, 0, Qt::AlignVCenter);
    return row;
}

void MacStageOverlayDesigner::copyURL(const URL &url)
{
    // Setting the text replaces every format the clipboard held.
    QGuiApplication::clipboard()->setText(url.absoluteString());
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
    section->setVisible(false);
    connect(toggle, &QToolButton::toggled, section, [toggle, section](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        section->setVisible(open);
    });
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    layout->addWidget(section);
    return group;
}

void MacStageOverlayDesigner::addColorPicker(QGridLayout &grid, int row, int column, const QString &label,
    const QString &objectName, QString StageOverlayStyle::*field)
{
    auto *const button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setFlat(true);
    const ColorPicker picker {button, field};
    m_colorPickers.append(picker);
    connect(button, &QPushButton::clicked, this, [this, picker] { pickColor(picker); });
    grid.addWidget(button, row, column, Qt::AlignLeft);
}

void MacStageOverlayDesigner::pickColor(const ColorPicker &picker)
{
    // Window-modal and open(), not exec(): no nested event loop. No alpha: the fields hold
    // opaque colours only.
    auto *const dialog = new QColorDialog(colorFromText(m_model.stageOverlayStyle().*picker.field), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setWindowTitle(picker.button->text());
    connect(dialog, &QColorDialog::colorSelected, this, [this, field = picker.field](const QColor &color) {
        if (const std::optional<QString> text = textFromColor(color))
            edit([field, &text](StageOverlayStyle &style) { style.*field = *text; });
    });
    dialog->open();
}

QWidget *MacStageOverlayDesigner::appearanceSection()
{
    auto *const section = new QWidget();
    section->setObjectName(Names::appearanceSection);
    auto *const layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *const grid = new QGridLayout();
    grid->setContentsMargins(0, 8, 0, 8);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(10);
    const auto addToggle
        = [&](const QString &label, const QString &objectName, bool StageOverlayStyle::*field, int column) {
              auto *const toggle = new QCheckBox(label);
              toggle->setObjectName(objectName);
              connect(toggle, &QCheckBox::toggled, this,
                  [this, field](bool on) { edit([field, on](StageOverlayStyle &style) { style.*field = on; }); });
              grid->addWidget(toggle, 0, column, Qt::AlignLeft);
              return toggle;
          };
    m_showTitle = addToggle(QStringLiteral("Show item name"), Names::showTitle, &StageOverlayStyle::showTitle, 0);
    m_transparent
        = addToggle(QStringLiteral("Transparent background"), Names::transparent, &StageOverlayStyle::transparent, 1);
    addColorPicker(*grid, 1, 0, QStringLiteral("Item name"), Names::titleColor, &StageOverlayStyle::titleColor);
    addColorPicker(*grid, 1, 1, QStringLiteral("Countdown"), Names::countdownColor, &StageOverlayStyle::countdownColor);
    addColorPicker(*grid, 2, 0, QStringLiteral("Low time"), Names::lowTimeColor, &StageOverlayStyle::lowTimeColor);
    addColorPicker(*grid, 2, 1, QStringLiteral("Overtime"), Names::overtimeColor, &StageOverlayStyle::overtimeColor);
    addColorPicker(*grid, 3, 0, QStringLiteral("Status text"), Names::statusColor, &StageOverlayStyle::statusColor);
    addColorPicker(
        *grid, 3, 1, QStringLiteral("Background"), Names::backgroundColor, &StageOverlayStyle::backgroundColor);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    m_blink = new QCheckBox(QStringLiteral("Blink in overtime"));
    m_blink->setObjectName(Names::blink);
    // Stores true or false: once switched, never absent again.
    connect(m_blink, &QCheckBox::toggled, this,
        [this](bool on) { edit([on](StageOverlayStyle &style) { style.blinkInOvertime = on; }); });
    layout->addWidget(m_blink);

    const auto addSlider = [&](const QString &name, const QString &objectName, double StageOverlayStyle::*field,
                               int minimum, int maximum) {
        auto *const row = new QHBoxLayout();
        QLabel *const label = makeLabel(QString(), objectName + Names::labelSuffix);
        label->setMinimumWidth(170);
        auto *const slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(objectName);
        slider->setAccessibleName(name);
        slider->setRange(minimum, maximum);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        const SizeSlider bound {slider, label, name, field};
        m_sizeSliders.append(bound);
        // Only a move of the slider stores: a stored size outside the range stays as it is
        // until then.
        connect(slider, &QSlider::valueChanged, this, [this, bound](int value) {
            bound.label->setText(sizeLabel(bound.name, value));
            edit([field = bound.field, value](StageOverlayStyle &style) { style.*field = value; });
        });
        row->addWidget(label);
        row->addWidget(slider, 1);
        layout->addLayout(row);
    };
    addSlider(QStringLiteral("Item name size"), Names::titleSize, &StageOverlayStyle::titleSize, 3, 20);
    addSlider(QStringLiteral("Countdown size"), Names::countdownSize, &StageOverlayStyle::countdownSize, 8, 60);
    addSlider(QStringLiteral("Status size"), Names::statusSize, &StageOverlayStyle::statusSize, 3, 20);

    auto *const stepperRow = new QHBoxLayout();
    m_lowTimeLabel = makeLabel(QString(), Names::lowTimeLabel);
    m_lowTimeSeconds = new QSpinBox();
    m_lowTimeSeconds->setObjectName(Names::lowTimeSeconds);
    m_lowTimeSeconds->setRange(0, 300);
    m_lowTimeSeconds->setSingleStep(1);
    connect(m_lowTimeSeconds, &QSpinBox::valueChanged, this,
        [this](int value) { edit([value](StageOverlayStyle &style) { style.lowTimeSeconds = value; }); });
    stepperRow->addWidget(m_lowTimeLabel);
    stepperRow->addWidget(m_lowTimeSeconds);
    stepperRow->addStretch();
    layout->addLayout(stepperRow);
    return section;
}

QWidget *MacStageOverlayDesigner::customCSSSection()
{
    auto *const section = new QWidget();
    section->setObjectName(Names::customCSSSection);
    auto *const layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *const hint = makeNote(cssHintText, Names::cssHint, TextStyle::caption);
    hint->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(hint);

    m_css = new QPlainTextEdit();
    m_css->setObjectName(Names::css);
    m_css->setAccessibleName(QStringLiteral("Overlay CSS"));
    m_css->setMinimumHeight(100);
    m_css->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One save per keystroke; refresh() writes the model's text back only when it differs.
    connect(m_css, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_css->toPlainText();
        if (text != m_model.stageOverlayStyle().customCSS)
            edit([&text](StageOverlayStyle &style) { style.customCSS = text; });
    });
    layout->addWidget(m_css);

    m_clearCSS = new QPushButton(QStringLiteral("Clear CSS"));
    m_clearCSS->setObjectName(Names::clearCSS);
    connect(m_clearCSS, &QPushButton::clicked, this,
        [this] { edit([](StageOverlayStyle &style) { style.customCSS.clear(); }); });
    layout->addWidget(m_clearCSS, 0, Qt::AlignLeft);
    return section;
}

void MacStageOverlayDesigner::edit(const std::function<void(StageOverlayStyle &)> &change)
{
    StageOverlayStyle style = m_model.stageOverlayStyle();
    change(style);
    m_model.setStageOverlayStyle(style);
}

QColor MacStageOverlayDesigner::colorFromText(const QString &text)
{
    // The first character as a person sees it, whatever it is (normally "#").
    const QString rest = text.mid(graphemePrefix(text, 1).size());
    const auto hexDigit = [](char16_t c) {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    quint64 number = 0;
    bool ok = !rest.isEmpty();
    for (qsizetype index = 0; ok && index < rest.size(); ++index) {
        const int digit = hexDigit(rest[index].unicode());
        number = number * 16 + quint64(std::max(digit, 0));
        ok = digit >= 0 && number <= std::numeric_limits<quint32>::max();
    }
    const quint32 value = ok ? quint32(number) : 0;
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::optional<QString> MacStageOverlayDesigner::textFromColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    const QColor srgb = color.toRgb();
    // std::round takes halves away from zero.
    const auto component = [](float value) { return int(std::round(double(value) * 255)); };
    return QString::asprintf(
        "#%02X%02X%02X", component(srgb.redF()), component(srgb.greenF()), component(srgb.blueF()));
}

QString MacStageOverlayDesigner::sizeLabel(const QString &name, double value)
{
    return name + QStringLiteral(" \u00B7 ") + QString::number(qint64(std::trunc(value))) + u'%';
}

void MacStageOverlayDesigner::refresh()
{
    const StageOverlayStyle &style = m_model.stageOverlayStyle();
    const bool access = m_model.overlayNetworkAccess();
    {
        const QSignalBlocker blocker(m_networkAccess);
        m_networkAccess->setChecked(access);
    }
    m_networkAccess->setEnabled(!m_model.isSending() && !m_model.isCheckingProPresenter());
    showNetworkRows(access, access ? m_model.stageOverlay().networkURLs() : QList<URL>());

    {
        const QSignalBlocker layoutBlocker(m_layout);
        m_layout->setCurrentIndex(m_layout->findData(static_cast<int>(style.layout)));
        const QSignalBlocker previewBlocker(m_previewChoice);
        m_previewChoice->setCurrentIndex(m_previewChoice->findData(static_cast<int>(m_model.overlayPreview())));
    }
    showPreview(m_model.stageOverlay().ready());

    for (const auto &[toggle, value] : {std::pair {m_showTitle, style.showTitle},
             std::pair {m_transparent, style.transparent}, std::pair {m_blink, style.blinkInOvertime == true}}) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(value);
    }
    for (const ColorPicker &picker : std::as_const(m_colorPickers)) {
        setSwatch(*picker.button, colorFromText(style.*picker.field));
        picker.button->setProperty("colorText", style.*picker.field);
    }
    for (const SizeSlider &bound : std::as_const(m_sizeSliders)) {
        const int position = sliderPosition(style.*bound.field, bound.slider->minimum(), bound.slider->maximum());
        const QSignalBlocker blocker(bound.slider);
        bound.slider->setValue(position);
        bound.label->setText(sizeLabel(bound.name, position));
    }
    {
        const QSignalBlocker blocker(m_lowTimeSeconds);
        m_lowTimeSeconds->setValue(int(std::clamp<qint64>(style.lowTimeSeconds, 0, 300)));
    }
    m_lowTimeLabel->setText(QStringLiteral("Low time below %1 seconds").arg(style.lowTimeSeconds));
    if (m_css->toPlainText() != style.customCSS) {
        const QSignalBlocker blocker(m_css);
        m_css->setPlainText(style.customCSS);
    }
    m_clearCSS->setEnabled(!style.customCSS.isEmpty());
}

void MacStageOverlayDesigner::showNetworkRows(bool access, const QList<URL> &urls)
{
    m_networkRows->setVisible(access);
    std::optional<QList<QString>> texts;
    if (access) {
        texts.emplace();
        for (const URL &url : urls)
            texts->append(url.absoluteString());
    }
    if (texts == m_shownURLs)
        return;
    m_shownURLs = texts;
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

void MacStageOverlayDesigner::showPreview(bool ready)
{
    if (ready == (m_preview != nullptr))
        return;
    if (!ready) {
        delete m_preview;
        m_preview = nullptr;
        return;
    }
    // A new view each time the server is ready again: the page loads afresh.
    m_preview = new StageOverlayPreview(m_model.designerClock());
    m_preview->setObjectName(Names::preview);
    m_previewSlot->addWidget(m_preview);
}

} // namespace veltrane
