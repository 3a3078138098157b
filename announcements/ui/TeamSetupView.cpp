/*
 * Builds a fixed page of two titled sections, one for a church team and one for personal
 * connections. It keeps no state: the only action is the team button, which passes the team
 * service's address to the URL opener.
 */
#include "announcements/ui/TeamSetupView.h"

#include "announcements/MakerPageURLs.h"
#include "platform/URLOpener.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

QLabel *paragraph(const QString &text)
{
    auto *const label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QGroupBox *section(const QString &objectName, const QString &header)
{
    auto *const box = new QGroupBox(header);
    box->setObjectName(objectName);
    // A layout built with a widget as its parent installs itself there, which is why callers can
    // use layout() on the returned box at once.
    new QVBoxLayout(box);
    return box;
}

} // namespace

TeamSetupView::TeamSetupView(URLOpener &links, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("teamSetupView"));
    setWindowTitle(QStringLiteral("Team Setup"));
    auto *const layout = new QVBoxLayout(this);

    QGroupBox *const team = section(QStringLiteral("churchTeam"), QStringLiteral("Church team"));
    auto *const open = new QPushButton(QStringLiteral("Open Team Setup in Havrel."));
    open->setObjectName(QStringLiteral("openTeamSetup"));
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    // The reference captured is to the caller's opener, so it stays valid after the constructor
    // returns; the page as context ends the connection when it is destroyed.
    connect(open, &QPushButton::clicked, this, [&links] { links.open(havrelTeamAppsURL()); });
    team->layout()->addWidget(open);
    // layout() gives a plain QLayout, whose addWidget takes no alignment. It is set afterwards,
    // and only works once the button is in the layout.
    team->layout()->setAlignment(open, Qt::AlignLeft);
    team->layout()->addWidget(paragraph(QStringLiteral(
        "Use a verified Havrel. login to create or join a team. Your church manager controls shared connections.")));
    layout->addWidget(team);

    QGroupBox *const personal = section(QStringLiteral("personalConnections"), QStringLiteral("Personal connections"));
    personal->layout()->addWidget(paragraph(QStringLiteral(
        "In Add Timer, sign in to Planning Center or use your own Resi connection. A church team is optional.")));
    layout->addWidget(personal);
    layout->addStretch();
}

} // namespace veltrane
