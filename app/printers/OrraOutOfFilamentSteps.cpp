// Page rules of the out-of-filament assistant.
#include "printers/OrraOutOfFilamentSteps.h"

namespace {
OrraOutOfFilamentSteps::Step show(OrraOutOfFilamentSteps::Page page) {
    return {OrraOutOfFilamentSteps::Next::Show, page};
}
} // namespace

OrraOutOfFilamentSteps::Step OrraOutOfFilamentSteps::printerState(OrraDevice::State state, Page current) {
    switch (state) {
    case OrraDevice::Paused:
        // Someone else cleared the jam (the front panel): straight on to loading.
        if (current == Page::Introduction)
            return show(Page::LoadNew);
        return {};
    case OrraDevice::Unpaused:
        return {Next::Close, current};
    case OrraDevice::OutOfFilament:
        return show(Page::Introduction);
    default:
        return {};
    }
}

OrraOutOfFilamentSteps::Step OrraOutOfFilamentSteps::unloadEnded(bool completed) {
    return show(completed ? Page::LoadNew : Page::Introduction);
}

OrraOutOfFilamentSteps::Step OrraOutOfFilamentSteps::loadEnded(bool completed) {
    return show(completed ? Page::Success : Page::LoadNew);
}
