#pragma once

#include "model/SharedTimerSource.h"

#include <functional>
#include <variant>

class QDialog;
class QWidget;

namespace veltrane {

class Clock;
class PlanningCenterCallbacks;
class TimerSourceDiscovery;
class URLOpener;
class VeltraneMacModel;

// A source sheet for a new source of one kind.
enum class NewSource { planningCenter, resi, proPresenter, local };
// A source sheet: a new source, or the saved source being edited.
using SourceSheet = std::variant<NewSource, SharedTimerSource>;

struct SourceFormEnvironment {
    VeltraneMacModel &model;
    // The window's own search, which the network form shows.
    TimerSourceDiscovery &discovery;
    Clock &clock;
    // The team-setup links of the cloud forms and the Planning Center sign-in's browser.
    URLOpener &links;
    // Sign-in redirects handed over by a second start.
    PlanningCenterCallbacks &signInCallbacks;
    // Closes the sheet: the forms' Cancel and their end after a save.
    std::function<void()> dismiss;
};

// The form a source sheet shows: Planning Center's and Resi Studio's own forms for their
// sources, the network form for every other provider (ProPresenter's for a new ProPresenter
// source, Ontime's for a new nearby or manual one). Made as a child dialog of `parent`, not yet
// shown. Main thread only; what the environment names must outlive the form.
QDialog *makeSourceForm(const SourceSheet &sheet, const SourceFormEnvironment &environment, QWidget *parent);

} // namespace veltrane
