#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QWidget>

#include "VeltraneMac/ui/MacLook.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "stage/StageMessageText.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane {

class VeltraneMacModel;

// The lower half of the detail pane: where the countdown goes, the ProPresenter port, what the
// Stage Message shows, slide-cue following and its sources, and Send to Stage or Stop Sending
// with the status. It keeps no state: every control reads the model, its publisher and its store
// again after each of their changes, and writes through the model's setters. Main thread only;
// `model` must outlive it.
class MacStageOutputPanel : public QWidget {
    Q_OBJECT

public:
    struct CueSourceOption {
        QString label;
        QString value;
        friend bool operator==(const CueSourceOption &, const CueSourceOption &) = default;
    };

    static inline const QString chooseSourceText = QStringLiteral("Choose a source");
    static inline const QString sourceUnavailableText = QStringLiteral("Source unavailable");
    static inline const QString switchingNoteText
        = QStringLiteral("Select another countdown in the sidebar or menu bar to switch what\u2019s on stage.");

    explicit MacStageOutputPanel(VeltraneMacModel &model, QWidget *parent = nullptr);

    // A cue source picker's options: "Choose a source" (empty), "Source unavailable" for a
    // stored id that no listed source has, then each saved source of `provider` in library order.
    static QList<CueSourceOption> cueSourceOptions(const QList<SharedTimerSource> &sources,
        SharedTimerProvider provider, const QString &current,
        const std::function<QString(const SharedTimerSource &)> &title);
    // The note under the content picker; empty for none.
    static QString formatNote(StageMessageText::Format format);

    // Reads everything again from the model.
    void refresh();

private:
    void buildOverlayDesigner();
    void showSendingButton(bool sending, bool enabled);
    // What a cue source picker was last filled with, and what from: while the store's sources and
    // computer names still share these lists and the stored value is the same, so are the options.
    struct FilledCueSources {
        QList<CueSourceOption> options;
        QList<SharedTimerSource> sources;
        QHash<QUuid, QString> computerNames;
        QString current;
    };
    void fillCueSources(
        QComboBox &picker, FilledCueSources &filled, SharedTimerProvider provider, const QString &current);

    VeltraneMacModel &m_model;
    QButtonGroup *m_output;
    QWidget *m_outputPicker;
    QLabel *m_explanation;
    QWidget *m_overlayDesigner; // null until the HTML overlay is first chosen
    QWidget *m_portRow;
    QLineEdit *m_port;
    QCheckBox *m_followSlideCues;
    QWidget *m_cueBlock;
    QComboBox *m_resiSource;
    FilledCueSources m_resiOptions;
    QLineEdit *m_resiTitle;
    QComboBox *m_planningCenterSource;
    FilledCueSources m_planningCenterOptions;
    QLineEdit *m_planningCenterTitle;
    QLabel *m_slideCueStatus;
    QWidget *m_contentRow;
    QComboBox *m_format;
    QLabel *m_formatNote;
    QPushButton *m_send;
    QPushButton *m_stop;
    QLabel *m_statusIcon;
    // What the icon was last given; reading its property back costs a lookup by name.
    std::optional<look::Symbol> m_statusSymbol;
    QLabel *m_status;
    QLabel *m_switchingNote;
};

} // namespace veltrane
