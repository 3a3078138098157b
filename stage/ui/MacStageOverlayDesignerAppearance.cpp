// The appearance section: the two toggles, the grid of colour pickers, blinking in overtime, the
// size sliders and the low-time stepper, each bound to one field of the style.
#include "stage/ui/MacStageOverlayDesigner.h"

#include "stage/StageOverlayDesignerModel.h"
#include "stage/ui/EditingEnds.h"
#include "stage/ui/OverlayDesignerLabels.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

namespace veltrane {

using namespace overlayDesignerLabels;
using Names = MacStageOverlayDesigner::Names;

namespace {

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
        // until then. Each step waits for the next ones; the steps are written together when the
        // slider is let go, loses the keyboard or goes out of sight.
        connect(slider, &QSlider::valueChanged, this, [this, bound](int value) {
            bound.label->setText(sizeLabel(bound.name, value));
            edit([field = bound.field, value](StageOverlayStyle &style) { style.*field = value; },
                SettingsSave::coalesced);
        });
        connect(slider, &QSlider::sliderReleased, this, [this] { m_model.saveEdits(); });
        whenEditingEnds(*slider, [&model = m_model] { model.saveEdits(); });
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
    // Like the sliders: each step (an arrow, the wheel, a key typed) waits for the next ones, and
    // the steps are written together at Return, when the stepper loses the keyboard or goes out
    // of sight.
    connect(m_lowTimeSeconds, &QSpinBox::valueChanged, this, [this](int value) {
        edit([value](StageOverlayStyle &style) { style.lowTimeSeconds = value; }, SettingsSave::coalesced);
    });
    connect(m_lowTimeSeconds, &QSpinBox::editingFinished, this, [this] { m_model.saveEdits(); });
    whenEditingEnds(*m_lowTimeSeconds, [&model = m_model] { model.saveEdits(); });
    stepperRow->addWidget(m_lowTimeLabel);
    stepperRow->addWidget(m_lowTimeSeconds);
    stepperRow->addStretch();
    layout->addLayout(stepperRow);
    return section;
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

void MacStageOverlayDesigner::refreshAppearance(const StageOverlayStyle &style)
{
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
}

} // namespace veltrane
