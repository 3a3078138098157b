#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane {

// The sheet that creates a built-in countdown or edits its name and length. It changes nothing
// itself: `save` (from the main window) gets the name exactly as typed and the length; the sheet
// closes when it answers true and shows a failure line, kept until the sheet closes, when it
// answers false. Escape cancels, Return saves. Open it with open().
class MacLocalTimerEditor : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<bool(const QString &name, qint64 seconds)>;

    static constexpr qint64 minutesMaximum = 1440;
    static constexpr qint64 secondsMaximum = 59;
    static constexpr qint64 totalMaximum = 86'400;
    static constexpr qsizetype nameLengthLimit = 256;

    MacLocalTimerEditor(bool editing, const QString &name, const QString &minutes, const QString &seconds, Save save,
        QWidget *parent = nullptr);

    // Minutes and seconds as typed read strictly (an optional sign and ASCII digits), minutes
    // 0...1440 and seconds 0...59; the total in 1...86,400 seconds, else none.
    static std::optional<qint64> totalSeconds(const QString &minutes, const QString &seconds);
    // Whether Create or Save is enabled for these texts.
    static bool canSave(const QString &name, const QString &minutes, const QString &seconds);

    bool saveFailed() const { return m_saveFailed; }

private:
    void updateButton();
    void runSave();

    Save m_save;
    QLineEdit *m_name;
    QLineEdit *m_minutes;
    QLineEdit *m_seconds;
    QLabel *m_failure;
    QPushButton *m_saveButton;
    bool m_saveFailed = false;
};

// The sheet that gives any countdown a custom name; an empty name asks for the countdown's own
// name again. `save` gets the name exactly as typed; the rest as MacLocalTimerEditor.
class MacCountdownEditor : public QDialog {
    Q_OBJECT

public:
    using Save = std::function<bool(const QString &name)>;

    MacCountdownEditor(const QString &name, Save save, QWidget *parent = nullptr);

    bool saveFailed() const { return m_saveFailed; }

private:
    void runSave();

    Save m_save;
    QLineEdit *m_name;
    QLabel *m_failure;
    bool m_saveFailed = false;
};

} // namespace veltrane
