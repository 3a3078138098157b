#pragma once

#include <QWidget>

namespace veltrane {

// The team-setup form, shown in the window "team-setup". Empty for now: its content comes with
// the team service.
class TeamSetupView : public QWidget {
    Q_OBJECT

public:
    explicit TeamSetupView(QWidget *parent = nullptr);
};

} // namespace veltrane
