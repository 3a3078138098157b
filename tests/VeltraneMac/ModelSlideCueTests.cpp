// Slide-cue following as the application model runs it: started while sending, on the model's
// port, selecting the cued countdown.
#include "tests/VeltraneMac/ModelFixture.h"

#include "tests/support/FakeProPresenter.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Keys = VeltraneMacModel::Keys;

class ModelSlideCues : public ModelFixture { };

} // namespace

// The fake shows slide 0 of a presentation whose one entry is "Resi", so the cue names that
// provider. The walk-in countdown of the other source is selected first, which makes the switch to
// next-cue visible.
TEST_F(ModelSlideCues, AResiCueSwitchesTheHTMLOverlayCountdown)
{
    FakeProPresenter proPresenterApp;
    const QUuid presentation = QUuid::createUuid();
    proPresenterApp.setLiveSlide(presentation, 0);
    proPresenterApp.setActivePresentation(presentation, {u"Resi"_s});

    const SharedTimerSource stage = proPresenter();
    const SharedTimerSource resi = makeSource(SharedTimerProvider::resi, u"tcp://192.168.77.6"_s);
    seedSources({stage, resi});
    defaults.setString(Keys::output, rawValue(MacStageOutput::html));
    VeltraneMacModel &m = startModel();
    deliver(stage, u"walk-in"_s);
    deliver(resi, u"next-cue"_s);
    m.setSelected(countdownID(stage, u"walk-in"_s));
    // Cue requests go to the model's own port, so it has to name the fake before following and
    // sending begin.
    m.setPort(QString::number(proPresenterApp.port()));
    m.setResiCueSource(uuidText(resi.id));
    m.setFollowSlideCues(true);
    stageOverlay().setReady(true);
    runCoroutine(m.sendToStage());
    ASSERT_TRUE(m.htmlSending());

    ASSERT_TRUE(processEventsUntil([&] { return m.slideCueStatus() == u"Slide cued Resi"_s; }));
    EXPECT_EQ(m.selected(), countdownID(resi, u"next-cue"_s));
    EXPECT_EQ(m.stageTimerID(), countdownID(resi, u"next-cue"_s));

    // Turning following off stops the loop and clears its status at once.
    m.setFollowSlideCues(false);
    // Read without processing events in between, so the setter itself must clear the status.
    EXPECT_EQ(m.slideCueStatus(), std::nullopt);
    // Counted after following stops: a loop still alive could add a request once the clock moves
    // on and events run.
    const qsizetype requests = proPresenterApp.requests().size();
    clock.advance(Duration(1));
    drainEvents();
    EXPECT_EQ(proPresenterApp.requests().size(), requests);
}
