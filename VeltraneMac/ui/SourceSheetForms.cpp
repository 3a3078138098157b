/*
 * Turns a sheet request into the dialog that handles it. A new source states its kind directly,
 * while a saved one has its kind derived from its provider; the kind then picks one of three
 * dialog classes. Each dialog gets its own environment, put together from the model's parts and
 * the window's services, along with the saved source, or none for a new one.
 */
#include "VeltraneMac/ui/SourceSheetForms.h"

#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MacLocalSourceSetup.h"
#include "VeltraneMac/ui/PlanningCenterSetupView.h"
#include "VeltraneMac/ui/ResiStudioSetupView.h"
#include "resi/ResiStudioClient.h"

namespace veltrane {

QDialog *makeSourceForm(const SourceSheet &sheet, const SourceFormEnvironment &environment, QWidget *parent)
{
    VeltraneMacModel &model = environment.model;
    const std::optional<SharedTimerSource> editing = std::holds_alternative<SharedTimerSource>(sheet)
        ? std::optional(std::get<SharedTimerSource>(sheet))
        : std::nullopt;
    // Stays local for a saved source of any provider but the two tested below, ProPresenter
    // included. The network form then learns the real provider from the saved source itself.
    NewSource kind = NewSource::local;
    if (editing) {
        if (editing->provider == SharedTimerProvider::planningCenter)
            kind = NewSource::planningCenter;
        else if (editing->provider == SharedTimerProvider::resi)
            kind = NewSource::resi;
    } else {
        kind = std::get<NewSource>(sheet);
    }
    switch (kind) {
    case NewSource::planningCenter:
        return new PlanningCenterSetupView(
            PlanningCenterSetupView::Environment {
                .form = {.store = model.store(),
                    .account = model.account(),
                    .makeClient = model.planningCenterClientMaker(),
                    .signIn = {environment.links, environment.clock, environment.signInCallbacks}},
                .links = environment.links,
                .dismiss = environment.dismiss,
            },
            editing, parent);
    case NewSource::resi:
        // The client maker captures the clock, not the environment parameter, so it can still be
        // called after this function has returned.
        return new ResiStudioSetupView(
            ResiStudioSetupView::Environment {
                .timers = model.store(),
                .account = model.resi(),
                .links = environment.links,
                .dismiss = environment.dismiss,
                // The account's own transport, on the shared Resi budget.
                .makeClient
                = [&clock = environment.clock](
                      ResiStudioAccount &account) { return std::make_shared<ResiStudioClient>(account, clock); },
            },
            editing, parent);
    case NewSource::proPresenter:
    case NewSource::local:
        break;
    }
    // A saved source keeps its own provider, whatever the kind says: editing a ProPresenter source
    // arrives here as local and still yields proPresenter. Only a new source goes by kind, and a
    // new local one becomes ontime.
    const SharedTimerProvider provider = editing ? editing->provider
        : kind == NewSource::proPresenter        ? SharedTimerProvider::proPresenter
                                                 : SharedTimerProvider::ontime;
    return new MacLocalSourceSetup(
        MacLocalSourceSetup::Environment {
            .form = {.store = model.store(),
                .discovery = environment.discovery,
                .clock = environment.clock,
                .stagePort = home::stagePort(model.port())},
            .dismiss = environment.dismiss,
        },
        editing, provider, parent);
}

} // namespace veltrane
