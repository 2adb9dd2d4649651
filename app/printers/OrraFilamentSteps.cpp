// Page and action rules of the filament assistants.
#include "printers/OrraFilamentSteps.h"

namespace {

using Step = OrraFilamentSteps::Step;
using Page = OrraFilamentSteps::Page;
using Outcome = OrraFilamentSteps::Outcome;

// Sets only the page. outcome stays None and every flag stays false.
Step page(Page p) {
    Step step;
    step.page = p;
    return step;
}

// The page stays Unchanged.
Step outcome(Outcome o) {
    Step step;
    step.outcome = o;
    return step;
}

// The Failed page, carrying the error it shows.
Step failed(OrraDevice::Error error) {
    Step step = page(Page::Failed);
    step.failure = error;
    return step;
}

bool isResting(OrraDevice::State state) {
    return state == OrraDevice::Idle || state == OrraDevice::Paused;
}

} // namespace

bool OrraFilamentSteps::isLoadFailure(OrraDevice::Error error) {
    return error == OrraDevice::LoadTimeout || error == OrraDevice::FilamentAlreadyLoaded;
}

bool OrraFilamentSteps::isUnloadFailure(OrraDevice::Error error) {
    return error == OrraDevice::UnloadTimeout || error == OrraDevice::FilamentAlreadyUnloaded;
}

Step OrraFilamentSteps::loadStart(OrraDevice::State state, bool skipBreakWarning, OrraDevice::Error error) {
    // A printer already in another state is taken as mid-load and handed to loadStateChanged with
    // oldState Unknown. LoadHeating then gives Heating with ramp true, and LoadExtruding gives
    // Extruding.
    if (!isResting(state) && state != OrraDevice::OutOfFilament)
        return loadStateChanged(state, OrraDevice::Unknown, error);
    // startLoad is set only once the break warning is skipped or already passed.
    if (!skipBreakWarning)
        return page(Page::Warning);
    Step step = page(Page::Heating);
    step.startLoad = true;
    return step;
}

Step OrraFilamentSteps::loadStateChanged(OrraDevice::State state, OrraDevice::State oldState, OrraDevice::Error error) {
    switch (state) {
    case OrraDevice::Idle:
    case OrraDevice::Paused:
        // A load ends as Idle or Paused, and only a load-failure error turns that into the Failed
        // page.
        return isLoadFailure(error) ? failed(error) : page(Page::Cleaning);
    case OrraDevice::LoadHeating: {
        Step step = page(Page::Heating);
        // ramp is true only on entering LoadHeating, not on a repeated LoadHeating report.
        step.ramp = oldState != OrraDevice::LoadHeating;
        return step;
    }
    case OrraDevice::LoadExtruding:
        return page(Page::Extruding);
    default:
        return outcome(Outcome::Interrupted);
    }
}

Step OrraFilamentSteps::loadError(OrraDevice::Error error) {
    // Any other error gives the default Step, which changes neither the page nor the outcome.
    return isLoadFailure(error) ? failed(error) : Step();
}

Step OrraFilamentSteps::unloadStart(OrraDevice::State state, OrraDevice::Error error) {
    // Unlike loadStart there is no warning page, and any state other than those below ends the
    // assistant as Interrupted.
    switch (state) {
    case OrraDevice::Idle:
    case OrraDevice::Paused:
    case OrraDevice::OutOfFilament: {
        Step step = page(Page::Heating);
        step.startUnload = true;
        return step;
    }
    case OrraDevice::UnloadHeating:
    case OrraDevice::UnloadRetracting:
        return unloadStateChanged(state, OrraDevice::Unknown, error);
    default:
        return outcome(Outcome::Interrupted);
    }
}

Step OrraFilamentSteps::unloadStateChanged(OrraDevice::State state, OrraDevice::State oldState,
                                           OrraDevice::Error error) {
    switch (state) {
    case OrraDevice::Idle:
    case OrraDevice::Paused:
        // Idle or Paused after an unload is Completed unless the error is an unload failure.
        return isUnloadFailure(error) ? failed(error) : outcome(Outcome::Completed);
    case OrraDevice::UnloadHeating: {
        Step step = page(Page::Heating);
        step.ramp = oldState != OrraDevice::UnloadHeating;
        return step;
    }
    case OrraDevice::UnloadRetracting:
        return page(Page::Retracting);
    default:
        return outcome(Outcome::Interrupted);
    }
}

Step OrraFilamentSteps::unloadError(OrraDevice::Error error) {
    return isUnloadFailure(error) ? failed(error) : Step();
}
