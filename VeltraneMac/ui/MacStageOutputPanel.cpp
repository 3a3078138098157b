#include "VeltraneMac/ui/MacStageOutputPanel.h"

#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/MacLook.h"
#include "platform/RawEnum.h"
#include "platform/UUIDText.h"
#include "stage/ui/EditingEnds.h"
#include "stage/ui/MacStageOverlayDesigner.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace veltrane {

namespace names = detailPaneNames;

namespace {
QLabel *makeLabel(const QString &objectName, const QString &text = {})
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeNote(const QString &objectName, const QString &text = {})
{
    QLabel *const label = makeLabel(objectName, text);
    label->setWordWrap(true);
    look::setTextStyle(*label, look::TextStyle::callout, true);
    return label;
}

// A field shows the model's text without moving the cursor of one being typed in.
void showText(QLineEdit &field, const QString &text)
{
    if (field.text() != text)
        field.setText(text);
}

} // namespace

MacStageOutputPanel::MacStageOutputPanel(VeltraneMacModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(names::outputPanel);
    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // 1. The output picker: one checkable button per case, in case order.
    m_outputPicker = new QWidget();
    m_outputPicker->setObjectName(names::outputPicker);
    auto *const pickerRow = new QHBoxLayout(m_outputPicker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    pickerRow->addWidget(new QLabel(QStringLiteral("Stage output")));
    pickerRow->addSpacing(10);
    m_output = new QButtonGroup(this);
    for (const auto &[mode, text, objectName] :
        {std::tuple {MacStageOutput::stageMessage, QStringLiteral("Stage Message"), names::outputStageMessage},
            std::tuple {MacStageOutput::html, QStringLiteral("HTML Overlay"), names::outputHTML}}) {
        auto *const segment = new QPushButton(text);
        segment->setObjectName(objectName);
        segment->setCheckable(true);
        // Fixed colours for the window's dark appearance: a style sheet reads no inherited palette.
        // The focus ring replaces the border at the same width, so nothing moves.
        segment->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 11px; border: 2px solid #5a5a5a;"
                                              " background-color: #373737; color: #ebebeb; }"
                                              "QPushButton:checked { background-color: #0066cc; color: white; }"
                                              "QPushButton:focus { border-color: white; }"
                                              "QPushButton:disabled { color: #8a8a8a; }"));
        m_output->addButton(segment, static_cast<int>(mode));
        pickerRow->addWidget(segment);
    }
    pickerRow->addStretch();
    connect(m_output, &QButtonGroup::idClicked, this,
        [this](int id) { m_model.setStageOutputMode(static_cast<MacStageOutput>(id)); });
    layout->addWidget(m_outputPicker);

    // 2. The explanation, or the overlay designer.
    m_explanation = makeNote(names::stageMessageExplanation,
        QStringLiteral("In ProPresenter, enable Network API and add a Stage Message text object to your Stage layout. "
                       "Its font, size and position stay editable there."));
    layout->addWidget(m_explanation);
    // The designer is built when the HTML overlay is first chosen (refresh()): most of the panel's
    // start with the Stage Message output went into it.
    m_overlayDesigner = nullptr;

    // 3. The port row.
    m_portRow = new QWidget();
    m_portRow->setObjectName(names::portRow);
    auto *const portLayout = new QHBoxLayout(m_portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->addWidget(new QLabel(QStringLiteral("ProPresenter API port")));
    m_port = new QLineEdit();
    m_port->setObjectName(names::portField);
    m_port->setPlaceholderText(QStringLiteral("50001"));
    m_port->setFixedWidth(100);
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setPort(text); });
    portLayout->addWidget(m_port);
    QLabel *const host = makeLabel(QString(), QStringLiteral("127.0.0.1"));
    look::setTextStyle(*host, look::TextStyle::caption, true);
    QFont hostFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    hostFont.setPointSizeF(host->font().pointSizeF());
    host->setFont(hostFont);
    portLayout->addWidget(host);
    portLayout->addStretch();
    layout->addWidget(m_portRow);

    // 4. The slide-cue toggle.
    m_followSlideCues = new QCheckBox(QStringLiteral("Follow ProPresenter slide cues"));
    m_followSlideCues->setObjectName(names::followSlideCues);
    connect(m_followSlideCues, &QCheckBox::toggled, this, [this](bool on) { m_model.setFollowSlideCues(on); });
    layout->addWidget(m_followSlideCues);

    // 5. The cue block and the status of following.
    m_cueBlock = new QWidget();
    m_cueBlock->setObjectName(names::cueBlock);
    auto *const cueLayout = new QVBoxLayout(m_cueBlock);
    cueLayout->setContentsMargins(0, 0, 0, 0);
    cueLayout->setSpacing(8);
    auto *const cueForm = new QFormLayout();
    cueForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    const auto addCueRows = [&](QComboBox *&picker, QLineEdit *&title, const QString &sourceName,
                                const QString &titleName, const QString &label) {
        picker = new QComboBox();
        picker->setObjectName(sourceName);
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        cueForm->addRow(label + QStringLiteral(" source"), picker);
        title = new QLineEdit();
        title->setObjectName(titleName);
        title->setPlaceholderText(QStringLiteral("Optional"));
        title->setMinimumWidth(220);
        cueForm->addRow(label + QStringLiteral(" slide title"), title);
    };
    addCueRows(m_resiSource, m_resiTitle, names::resiCueSource, names::resiCueTitle, QStringLiteral("Resi"));
    addCueRows(m_planningCenterSource, m_planningCenterTitle, names::planningCenterCueSource,
        names::planningCenterCueTitle, QStringLiteral("Planning Center"));
    cueLayout->addLayout(cueForm);
    cueLayout->addWidget(makeNote(
        QString(), QStringLiteral("Use either title as a ProPresenter slide label or a full line of slide text.")));
    connect(m_resiSource, &QComboBox::activated, this,
        [this] { m_model.setResiCueSource(m_resiSource->currentData().toString()); });
    connect(m_planningCenterSource, &QComboBox::activated, this,
        [this] { m_model.setPlanningCenterCueSource(m_planningCenterSource->currentData().toString()); });
    // Each key waits for the next ones; the title is written when its edit ends (Return, the
    // field losing the keyboard or going out of sight).
    connect(m_resiTitle, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_model.setResiCueTitle(text, SettingsSave::coalesced); });
    connect(m_planningCenterTitle, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_model.setPlanningCenterCueTitle(text, SettingsSave::coalesced); });
    for (QLineEdit *const title : {m_resiTitle, m_planningCenterTitle}) {
        connect(title, &QLineEdit::returnPressed, this, [this] { m_model.saveEdits(); });
        whenEditingEnds(*title, [&model = m_model] { model.saveEdits(); });
    }
    layout->addWidget(m_cueBlock);
    m_slideCueStatus = makeNote(names::slideCueStatus);
    layout->addWidget(m_slideCueStatus);

    // 6. The content picker and its note.
    m_contentRow = new QWidget();
    m_contentRow->setObjectName(names::contentRow);
    auto *const contentLayout = new QHBoxLayout(m_contentRow);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(new QLabel(QStringLiteral("Stage Message content")));
    m_format = new QComboBox();
    m_format->setObjectName(names::stageMessageFormat);
    m_format->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const StageMessageText::Format format : allCases<StageMessageText::Format>())
        m_format->addItem(StageMessageText::label(format), static_cast<int>(format));
    connect(m_format, &QComboBox::activated, this, [this] {
        m_model.setStageMessageFormat(static_cast<StageMessageText::Format>(m_format->currentData().toInt()));
    });
    contentLayout->addWidget(m_format);
    contentLayout->addStretch();
    layout->addWidget(m_contentRow);
    m_formatNote = makeNote(names::formatNote);
    layout->addWidget(m_formatNote);

    // 7. Send or Stop, and the status.
    auto *const statusRow = new QHBoxLayout();
    m_send = new QPushButton(QStringLiteral("Send to Stage"));
    m_send->setObjectName(names::sendToStage);
    // Each starts the model's task, which runs on from the event loop, and returns at once.
    connect(m_send, &QPushButton::clicked, this, [this] { m_model.sendToStage(); });
    m_stop = new QPushButton(QStringLiteral("Stop Sending"));
    m_stop->setObjectName(names::stopSending);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stopSending(); });
    for (QPushButton *button : {m_send, m_stop}) {
        look::setProminent(*button);
        statusRow->addWidget(button);
    }
    statusRow->addSpacing(8);
    m_statusIcon = makeLabel(names::statusIcon);
    m_status = makeLabel(names::status);
    for (QLabel *label : {m_statusIcon, m_status}) {
        look::setTextStyle(*label, look::TextStyle::callout);
        statusRow->addWidget(label);
    }
    statusRow->addStretch();
    layout->addLayout(statusRow);

    // 8. The switching note.
    m_switchingNote = makeNote(names::switchingNote, switchingNoteText);
    layout->addWidget(m_switchingNote);

    connect(&model, &VeltraneMacModel::changed, this, &MacStageOutputPanel::refresh);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, &MacStageOutputPanel::refresh);
    connect(&model.output(), &StageMessagePublisher::statusChanged, this, &MacStageOutputPanel::refresh);
    connect(&model.store(), &TimerStore::changed, this, &MacStageOutputPanel::refresh);
    refresh();
}

QList<MacStageOutputPanel::CueSourceOption> MacStageOutputPanel::cueSourceOptions(
    const QList<SharedTimerSource> &sources, SharedTimerProvider provider, const QString &current,
    const std::function<QString(const SharedTimerSource &)> &title)
{
    QList<CueSourceOption> options {{chooseSourceText, QString()}};
    QList<CueSourceOption> listed;
    for (const SharedTimerSource &source : sources)
        if (source.provider == provider)
            listed.append({title(source), uuidText(source.id)});
    const bool known = std::any_of(
        listed.cbegin(), listed.cend(), [&current](const CueSourceOption &option) { return option.value == current; });
    if (!current.isEmpty() && !known)
        options.append({sourceUnavailableText, current});
    return options + listed;
}

QString MacStageOutputPanel::formatNote(StageMessageText::Format format)
{
    switch (format) {
    case StageMessageText::Format::nameAndCountdown:
        return QStringLiteral("Both lines use the font size of the Stage Message box in ProPresenter.");
    case StageMessageText::Format::nameOnly:
        return QStringLiteral(
            "Link a separate timer box in your ProPresenter Stage Layout to size the countdown independently.");
    case StageMessageText::Format::countdown:
        break;
    }
    return {};
}

void MacStageOutputPanel::fillCueSources(
    QComboBox &picker, FilledCueSources &filled, SharedTimerProvider provider, const QString &current)
{
    const TimerStore &store = m_model.store();
    const QList<SharedTimerSource> sources = store.sources();
    const QHash<QUuid, QString> &computerNames = store.computerNames();
    // A title is the source's own name and its computer's (TimerStore::sourceTitle). Options are
    // never empty once made ("Choose a source").
    const bool sameInputs = !filled.options.isEmpty() && sources.isSharedWith(filled.sources)
        && computerNames.isSharedWith(filled.computerNames) && current == filled.current;
    const QList<CueSourceOption> options = sameInputs
        ? filled.options
        : cueSourceOptions(sources, provider, current,
            [&store](const SharedTimerSource &source) { return store.sourceTitle(source); });
    const QSignalBlocker blocker(&picker);
    // Refilled only when the options changed, so an open list is left alone. Compared with what
    // was last put in rather than read back from the picker: this runs after every store change.
    if (options != filled.options || picker.count() != options.size()) {
        picker.clear();
        for (const CueSourceOption &option : options)
            picker.addItem(option.label, option.value);
    }
    filled = {options, sources, computerNames, current};
    // The first option of the stored value, as the picker's findData would give.
    const auto chosen = std::find_if(options.cbegin(), options.cend(),
        [&current](const CueSourceOption &option) { return option.value == current; });
    const int index = chosen == options.cend() ? -1 : int(chosen - options.cbegin());
    if (picker.currentIndex() != index)
        picker.setCurrentIndex(index);
}

void MacStageOutputPanel::refresh()
{
    const VeltraneMacModel &model = m_model;
    const bool sending = model.isSending();
    const bool busy = sending || model.output().state() == StageMessagePublisher::State::checking;
    const bool stageMessage = model.stageOutputMode() == MacStageOutput::stageMessage;
    const bool follow = model.followSlideCues();

    m_output->button(static_cast<int>(model.stageOutputMode()))->setChecked(true);
    m_outputPicker->setEnabled(!busy);
    m_explanation->setVisible(stageMessage);
    if (!stageMessage && !m_overlayDesigner)
        buildOverlayDesigner();
    if (m_overlayDesigner)
        m_overlayDesigner->setVisible(!stageMessage);

    m_portRow->setVisible(stageMessage || follow);
    showText(*m_port, model.port());
    m_port->setEnabled(!busy);

    {
        const QSignalBlocker blocker(m_followSlideCues);
        m_followSlideCues->setChecked(follow);
    }
    m_cueBlock->setVisible(follow);
    m_cueBlock->setEnabled(!busy);
    fillCueSources(*m_resiSource, m_resiOptions, SharedTimerProvider::resi, model.resiCueSource());
    fillCueSources(*m_planningCenterSource, m_planningCenterOptions, SharedTimerProvider::planningCenter,
        model.planningCenterCueSource());
    showText(*m_resiTitle, model.resiCueTitle());
    showText(*m_planningCenterTitle, model.planningCenterCueTitle());
    const std::optional<QString> cueStatus = model.slideCueStatus();
    m_slideCueStatus->setText(cueStatus.value_or(QString()));
    m_slideCueStatus->setVisible(follow && cueStatus.has_value());

    m_contentRow->setVisible(stageMessage);
    {
        // Looked up only when it differs: findData searches the picker's model on every store change.
        const int format = static_cast<int>(model.stageMessageFormat());
        const QVariant shown = m_format->currentData();
        const QSignalBlocker blocker(m_format);
        if (!shown.isValid() || shown.toInt() != format)
            m_format->setCurrentIndex(m_format->findData(format));
    }
    const QString note = formatNote(model.stageMessageFormat());
    m_formatNote->setText(note);
    m_formatNote->setVisible(stageMessage && !note.isEmpty());

    showSendingButton(sending, sending || model.canSend());
    // Drawn again only when it changes: the store changes every second or so.
    const look::Symbol symbol = sending ? look::Symbol::checkmarkCircleFill : look::Symbol::circle;
    if (m_statusSymbol != symbol) {
        look::setSymbol(*m_statusIcon, symbol);
        m_statusSymbol = symbol;
    }
    m_status->setText(model.stageStatusText());
    m_switchingNote->setVisible(sending);
}

// Built after the rest, the designer's controls would come last on Tab; they follow the output
// picker, where the designer sits. It reads the model's current values as it is built.
void MacStageOutputPanel::buildOverlayDesigner()
{
    m_overlayDesigner = new MacStageOverlayDesigner(m_model, this);
    m_overlayDesigner->setObjectName(names::overlayDesigner);
    auto *const layout = static_cast<QVBoxLayout *>(this->layout());
    layout->insertWidget(layout->indexOf(m_explanation) + 1, m_overlayDesigner);
    QList<QWidget *> controls;
    for (QWidget *next = m_overlayDesigner->nextInFocusChain(); m_overlayDesigner->isAncestorOf(next);
         next = next->nextInFocusChain()) {
        const bool inside = std::any_of(
            controls.cbegin(), controls.cend(), [next](const QWidget *control) { return control->isAncestorOf(next); });
        if ((next->focusPolicy() & Qt::TabFocus) && !inside)
            controls.append(next);
    }
    QWidget *previous = m_output->button(static_cast<int>(MacStageOutput::html));
    for (QWidget *control : controls) {
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// Send and Stop replace each other in place, and the keyboard stays on the one shown: a hidden or
// disabled focused button would hand the focus to the next control in the window, which the next
// Space would then press. While the button takes no press (the check before sending), the panel
// keeps the focus for it.
void MacStageOutputPanel::showSendingButton(bool sending, bool enabled)
{
    QPushButton *const shown = sending ? m_stop : m_send;
    QWidget *const focused = window()->focusWidget();
    const bool keepFocus = focused == m_send || focused == m_stop || focused == this;
    if (keepFocus && !enabled && focused != this)
        setFocus(Qt::OtherFocusReason);
    shown->setEnabled(enabled);
    shown->setVisible(true);
    if (keepFocus && enabled && focused != shown)
        shown->setFocus(Qt::OtherFocusReason);
    (sending ? m_send : m_stop)->setVisible(false);
}

} // namespace veltrane
