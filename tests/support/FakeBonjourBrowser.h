#pragma once

#include "platform/BonjourBrowser.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace veltrane::testing {

// A Bonjour network the test scripts: the browsers its factory makes report what the test
// publishes, and their resolutions wait until the test answers them. Deliveries are
// synchronous, inside publish() and answer(). The factory may outlive this object.
class FakeBonjourNetwork {
public:
    FakeBonjourNetwork();

    BonjourBrowserFactory factory() const;

    // Hands `results` to every running browse of `type` (a trailing dot aside) as its whole
    // result set.
    void publish(const QString &type, const QList<BonjourService> &results);
    // Answers the oldest running resolution of `service`; false when none runs.
    bool answer(const BonjourService &service, std::optional<BonjourResolution> resolution);

    // Every resolution asked for so far, in order, running or not.
    QList<BonjourService> resolutionsAsked() const;
    // The resolutions still running (asked, not answered, not stopped).
    QList<BonjourService> resolutionsRunning() const;
    // The types of the browses still running, in the order they began.
    QStringList typesBrowsed() const;
    // Every limit a resolution was asked with.
    QList<Duration> limitsAsked() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltrane::testing
