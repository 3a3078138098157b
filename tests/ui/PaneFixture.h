#pragma once

// The launched application's main window, whose content is the detail pane, with two sources
// and the stage states the pane and its panel show; controls found by object name.
#include "tests/ui/AppFixture.h"

#include "VeltraneMac/ui/DetailPaneNames.h"
#include "tests/support/FakeProPresenter.h"

#include <QLabel>
#include <QWidget>

namespace veltrane::testing {

class PaneFixture : public AppFixture {
protected:
    using State = StageMessagePublisher::State;

    SharedTimerSource hall
        = makeSource(SharedTimerProvider::proPresenter, QStringLiteral("192.168.77.5"), QStringLiteral("Main Hall"));
    // The pictures show the port in the stage output panel: a fixed one keeps them the same from
    // run to run (the namespace is private, so nothing else holds it).
    FakeProPresenter proPresenter {quint16(qEnvironmentVariableIsSet("VELTRANE_SCREENSHOT_DIR") ? 50001 : 0)};
    std::optional<QCoro::Task<void>> pendingSend;

    void TearDown() override
    {
        if (pendingSend) {
            proPresenter.releaseAnswers();
            runCoroutine(std::move(*pendingSend));
        }
        AppFixture::TearDown();
    }

    VeltraneMacModel &model() const { return delegate->getModel(); }

    // Launched with the hall saved and its "walk-in" (300 s) read now and selected.
    VeltraneMacModel &launchWithHall(MacStageOutput mode = MacStageOutput::stageMessage, bool followSlideCues = false)
    {
        seedSources({hall});
        defaults.setString(VeltraneMacModel::Keys::output, rawValue(mode));
        defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, followSlideCues);
        launchApp();
        VeltraneMacModel &m = model();
        deliver(hall, QStringLiteral("walk-in"));
        m.setSelected(walkIn());
        m.setPort(QString::number(proPresenter.port()));
        drainEvents();
        return m;
    }

    QString walkIn() const { return countdownID(hall, QStringLiteral("walk-in")); }

    QWidget &window() const { return *app->router().window(VeltraneMacApp::countdownsWindow); }

    template <typename T = QWidget> T &find(const QString &objectName) const
    {
        T *const found = window().findChild<T *>(objectName);
        if (!found)
            throw std::runtime_error("no control " + objectName.toStdString());
        return *found;
    }

    bool shown(const QString &objectName) const { return find(objectName).isVisibleTo(&window()); }
    QString text(const QString &objectName) const { return find<QLabel>(objectName).text(); }

    void sendStageMessage()
    {
        runCoroutine(model().sendToStage());
        ASSERT_EQ(model().output().state(), State::sending);
    }
    void startChecking()
    {
        proPresenter.holdAnswers();
        pendingSend = model().sendToStage();
        ASSERT_TRUE(processEventsUntil([this] { return model().output().state() == State::checking; }));
        // The state is set by the call; its signals reach the windows a turn later.
        drainEvents();
    }
    void sendHTML()
    {
        stageOverlay().setReady(true);
        runCoroutine(model().sendToStage());
        ASSERT_TRUE(model().htmlSending());
    }
};

} // namespace veltrane::testing
