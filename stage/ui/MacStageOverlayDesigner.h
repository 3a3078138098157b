#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QWidget>

#include "platform/SettingsStore.h"
#include "platform/URL.h"
#include "stage/StageOverlayStyle.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace veltrane {

class OverlayPreviewModule;
class StageOverlayDesignerModel;

// Where the operator sets up the HTML overlay: how to add it to ProPresenter, its addresses with
// copy buttons, network access, the layout and preview pickers, the live preview and every field
// of the overlay style. It keeps no state: each control shows the model again after every change,
// and every edit assigns the whole style to the model once (one save; a slider's drag and typed
// CSS are saved together when their edit ends). The preview's module is
// loaded only once a preview is to be seen (the designer shown while the overlay server is ready);
// where it cannot be loaded, a line says so in its place. Main thread only; `model` and
// `previewModule` must outlive it.
class MacStageOverlayDesigner : public QWidget {
    Q_OBJECT

public:
    // Object names by which tests and tools find the controls.
    struct Names {
        static inline const QString designer = QStringLiteral("overlayDesigner");
        static inline const QString intro = QStringLiteral("overlayIntro");
        static inline const QString urlRow = QStringLiteral("overlayURLRow");
        static inline const QString url = QStringLiteral("overlayURL");
        static inline const QString copy = QStringLiteral("copyOverlayURL");
        static inline const QString networkAccess = QStringLiteral("overlayNetworkAccess");
        static inline const QString networkRows = QStringLiteral("overlayNetworkRows");
        static inline const QString noNetworkHint = QStringLiteral("overlayNoNetworkHint");
        static inline const QString layoutPicker = QStringLiteral("overlayLayout");
        static inline const QString previewPicker = QStringLiteral("overlayPreviewChoice");
        static inline const QString preview = QStringLiteral("overlayPreview");
        static inline const QString previewUnavailable = QStringLiteral("overlayPreviewUnavailable");
        static inline const QString appearanceToggle = QStringLiteral("customizeAppearance");
        static inline const QString appearanceSection = QStringLiteral("appearanceSection");
        static inline const QString customCSSToggle = QStringLiteral("customCSSToggle");
        static inline const QString customCSSSection = QStringLiteral("customCSSSection");
        static inline const QString showTitle = QStringLiteral("overlayShowTitle");
        static inline const QString transparent = QStringLiteral("overlayTransparent");
        static inline const QString titleColor = QStringLiteral("overlayTitleColor");
        static inline const QString countdownColor = QStringLiteral("overlayCountdownColor");
        static inline const QString lowTimeColor = QStringLiteral("overlayLowTimeColor");
        static inline const QString overtimeColor = QStringLiteral("overlayOvertimeColor");
        static inline const QString statusColor = QStringLiteral("overlayStatusColor");
        static inline const QString backgroundColor = QStringLiteral("overlayBackgroundColor");
        static inline const QString blink = QStringLiteral("overlayBlinkInOvertime");
        static inline const QString titleSize = QStringLiteral("overlayTitleSize");
        static inline const QString countdownSize = QStringLiteral("overlayCountdownSize");
        static inline const QString statusSize = QStringLiteral("overlayStatusSize");
        // A size slider's label: the slider's name + "Label".
        static inline const QString labelSuffix = QStringLiteral("Label");
        static inline const QString lowTimeSeconds = QStringLiteral("overlayLowTimeSeconds");
        static inline const QString lowTimeLabel = QStringLiteral("overlayLowTimeLabel");
        static inline const QString cssHint = QStringLiteral("overlayCSSHint");
        static inline const QString css = QStringLiteral("overlayCSS");
        static inline const QString clearCSS = QStringLiteral("clearOverlayCSS");
    };

    static inline const QString introText = QStringLiteral("In ProPresenter\u2019s Stage Layout Editor, add a text box "
                                                           "and set its fill to Web. Paste an overlay URL below.");
    static inline const QString noNetworkText
        = QStringLiteral("Connect this computer to a local network to get an overlay URL.");
    static inline const QString cssHintText = QStringLiteral("Style #overlay, #timer, #title, #countdown, or #status. "
                                                             "Target overtime with #overlay[data-phase=\"overtime\"].");

    static inline const QString previewUnavailableText = QStringLiteral("The live preview could not be loaded: %1");

    explicit MacStageOverlayDesigner(StageOverlayDesignerModel &model, QWidget *parent = nullptr);
    MacStageOverlayDesigner(
        StageOverlayDesignerModel &model, OverlayPreviewModule &previewModule, QWidget *parent = nullptr);

    // The colour binding of the colour pickers. Reading drops the first character and takes the
    // rest as a hexadecimal number of at most 32 bits (red in bits 16-23, green 8-15, blue 0-7);
    // anything else is black. Writing gives "#RRGGBB" in upper case, each sRGB component times
    // 255 rounded half away from zero; none for a colour that has no sRGB form.
    static QColor colorFromText(const QString &text);
    static std::optional<QString> textFromColor(const QColor &color);
    // "Countdown size · 34%": the value's integer part.
    static QString sizeLabel(const QString &name, double value);

    // Shows the model again.
    void refresh();
    // The preview (a web view) while the overlay server is ready and the designer has been
    // shown; null otherwise.
    QWidget *preview() const { return m_preview; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A colour picker bound to one colour field of the style.
    struct ColorPicker {
        QPushButton *button;
        QString StageOverlayStyle::*field;
    };
    // A size slider bound to one size field of the style.
    struct SizeSlider {
        QSlider *slider;
        QLabel *label;
        QString name;
        double StageOverlayStyle::*field;
    };

    QWidget *pickers();
    QWidget *disclosure(const QString &title, const QString &toggleName, QWidget *section);
    // Assigns the model's style with one change made: one save.
    void edit(const std::function<void(StageOverlayStyle &)> &change, SettingsSave save = SettingsSave::atOnce);
    void showPreview(bool ready);

    // The addresses (MacStageOverlayDesignerAddresses.cpp).
    QWidget *urlRow(const QString &label, const URL &url);
    static void copyURL(const URL &url);
    void showNetworkRows(bool access, const QList<URL> &urls);

    // The appearance section (MacStageOverlayDesignerAppearance.cpp).
    QWidget *appearanceSection();
    void addColorPicker(QGridLayout &grid, int row, int column, const QString &label, const QString &objectName,
        QString StageOverlayStyle::*field);
    void pickColor(const ColorPicker &picker);
    void refreshAppearance(const StageOverlayStyle &style);

    // The custom CSS section (MacStageOverlayDesignerCSS.cpp).
    QWidget *customCSSSection();

    StageOverlayDesignerModel &m_model;
    OverlayPreviewModule &m_previewModule;
    QCheckBox *m_networkAccess;
    QWidget *m_networkRows;
    QVBoxLayout *m_networkRowsLayout;
    // What the network rows show, so that they are rebuilt only when it changes.
    std::optional<QList<QString>> m_shownURLs;
    QComboBox *m_layout;
    QComboBox *m_previewChoice;
    QVBoxLayout *m_previewSlot;
    QWidget *m_preview = nullptr;
    // Says why there is no preview when its module could not be loaded.
    QLabel *m_previewUnavailable = nullptr;
    QCheckBox *m_showTitle;
    QCheckBox *m_transparent;
    QCheckBox *m_blink;
    QList<ColorPicker> m_colorPickers;
    QList<SizeSlider> m_sizeSliders;
    QSpinBox *m_lowTimeSeconds;
    QLabel *m_lowTimeLabel;
    QPlainTextEdit *m_css;
    QPushButton *m_clearCSS;
};

} // namespace veltrane
