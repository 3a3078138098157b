#pragma once

#include <QWidget>

namespace veltrane {

class URLOpener;

// The Team Setup page: how church-team and personal connections are made, with the one link to
// the team service's apps page, opened in the default browser. `links` must outlive the page.
class TeamSetupView : public QWidget {
    Q_OBJECT

public:
    explicit TeamSetupView(URLOpener &links, QWidget *parent = nullptr);
};

} // namespace veltrane
