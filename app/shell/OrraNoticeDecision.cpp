// What the desktop notices say about the printers, and where the owner hears of each event.
#include "shell/OrraNoticeDecision.h"

namespace {

// The replacement key is the CPU id when known, else the printer string, so a printer without a
// CPU id still gets notices that replace only each other.
QString keyFor(const QString& cpuId, const QString& printer) {
    return cpuId.isEmpty() ? printer : cpuId;
}

// The common start of every notice built here: event, CPU id and key are set, and Show is always
// the first action. Urgency, category, title and body are left to the caller.
OrraNotice base(OrraNotice::Event event, const QString& cpuId, const QString& printer) {
    OrraNotice notice;
    notice.event = event;
    notice.cpuId = cpuId;
    notice.key = keyFor(cpuId, printer);
    notice.actions = {OrraNotice::Show};
    return notice;
}

} // namespace

// Checked in order: a window that is both active and shown, or notices turned off, keep the event
// in the window; next a notification server gets it; only without one does the tray speak, and
// only for a hidden window. Example: window in the tray, notices on, no server gives Tray; window
// shown but not active, no server gives WindowOnly.
OrraNoticeDecision::Route OrraNoticeDecision::route(const Situation& situation) {
    // A minimised window can stay the active one: the owner does not see it.
    if ((situation.windowActive && situation.windowShown) || !situation.noticesOn)
        return WindowOnly;
    if (situation.serverPresent)
        return Desktop;
    // Without a server the tray's message stands in, as before there were desktop notices: only for a
    // window the owner cannot see, since a shown one carries its own line.
    return situation.windowShown ? WindowOnly : Tray;
}

OrraNotice OrraNoticeDecision::printEnded(const OrraPrintRecord& record, const QString& title, bool nextJobWaits) {
    OrraNotice notice;
    // Event, urgency and category follow the result; Unplugged and ConnectionLost share one
    // PrinterUnplugged notice, and the categories are freedesktop notification category names.
    switch (record.result) {
    case OrraPrintRecord::Finished:
        notice = base(OrraNotice::PrintFinished, record.cpuId, record.printer);
        notice.urgency = OrraNotice::Normal;
        notice.category = QStringLiteral("transfer.complete");
        break;
    case OrraPrintRecord::Cancelled:
        // Cancelled here or elsewhere: the owner's or someone's choice, not a fault of the printer.
        notice = base(OrraNotice::PrintCancelled, record.cpuId, record.printer);
        notice.urgency = OrraNotice::Normal;
        notice.category = QStringLiteral("transfer");
        break;
    case OrraPrintRecord::Failed:
        notice = base(OrraNotice::PrintFailed, record.cpuId, record.printer);
        notice.urgency = OrraNotice::Critical;
        notice.category = QStringLiteral("device.error");
        break;
    case OrraPrintRecord::OutOfFilament:
        notice = base(OrraNotice::PrintOutOfFilament, record.cpuId, record.printer);
        notice.urgency = OrraNotice::Critical;
        notice.category = QStringLiteral("device.error");
        break;
    case OrraPrintRecord::Unplugged:
    case OrraPrintRecord::ConnectionLost:
        notice = base(OrraNotice::PrinterUnplugged, record.cpuId, record.printer);
        notice.urgency = OrraNotice::Critical;
        notice.category = QStringLiteral("device.removed");
        break;
    }
    // The title comes from the caller; the body is the record's own message.
    notice.title = title;
    notice.body = record.message();
    // The print can be sent again once it is over; a printer that went away may still come back with it.
    const bool over = record.result != OrraPrintRecord::ConnectionLost && record.result != OrraPrintRecord::Unplugged;
    // Example: a finished print that canPrintAgain(), with a next job waiting, ends with Show,
    // PrintAgain and PlateClear; the same print ending in ConnectionLost keeps only Show.
    if (over && record.canPrintAgain()) {
        notice.file = record.file;
        notice.actions.append(OrraNotice::PrintAgain);
    }
    // The part is still on the plate; a failed or cancelled print stops the queue, which the window resumes.
    if (record.result == OrraPrintRecord::Finished && nextJobWaits)
        notice.actions.append(OrraNotice::PlateClear);
    return notice;
}

// A paused print rather than an ended one: Resume is offered, and the body names the file, not the
// printer.
OrraNotice OrraNoticeDecision::filamentRanOut(const OrraPrintRecord& record, const QString& title) {
    OrraNotice notice = base(OrraNotice::NeedsFilament, record.cpuId, record.printer);
    notice.urgency = OrraNotice::Critical;
    notice.category = QStringLiteral("device.error");
    notice.title = title;
    notice.body = tr("The print of %1 waits: load filament, then resume it.").arg(record.fileName());
    notice.actions.append(OrraNotice::Resume);
    return notice;
}

OrraNotice OrraNoticeDecision::buildPlateMissing(const QString& cpuId, const QString& printerName) {
    OrraNotice notice = base(OrraNotice::NeedsBuildPlate, cpuId, printerName);
    notice.urgency = OrraNotice::Critical;
    notice.category = QStringLiteral("device.error");
    notice.title = tr("Build plate missing");
    notice.body = tr("%1 holds a print and waits for its build plate.").arg(printerName);
    return notice;
}

OrraNotice OrraNoticeDecision::uploadFailed(const QString& cpuId, const QString& printerName, const QString& path,
                                            const QString& reason) {
    OrraNotice notice = base(OrraNotice::UploadFailed, cpuId, printerName);
    notice.urgency = OrraNotice::Critical;
    notice.category = QStringLiteral("transfer.error");
    notice.title = tr("Upload failed");
    // The file name alone: "/home/user/part.gcode" gives "part.gcode", while a path without '/' is
    // kept whole.
    const QString name = path.section(QLatin1Char('/'), -1);
    // Without a reason the sentence stops after the printer's name instead of ending in a colon.
    notice.body = reason.isEmpty() ? tr("%1 could not be sent to %2.").arg(name, printerName)
                                   : tr("%1 could not be sent to %2: %3").arg(name, printerName, reason);
    // An empty path leaves file empty and offers no Print Again, since there is nothing to send
    // again.
    if (!path.isEmpty()) {
        notice.file = path;
        notice.actions.append(OrraNotice::PrintAgain);
    }
    return notice;
}

// Success and failure differ in event, urgency, category and texts; both keep only the Show action
// from base().
OrraNotice OrraNoticeDecision::firmwareEnded(bool installed, const QString& cpuId, const QString& printerName) {
    OrraNotice notice =
        base(installed ? OrraNotice::FirmwareInstalled : OrraNotice::FirmwareFailed, cpuId, printerName);
    if (installed) {
        notice.urgency = OrraNotice::Normal;
        notice.category = QStringLiteral("transfer.complete");
        notice.title = tr("Firmware installed");
        notice.body = tr("%1 runs its new firmware.").arg(printerName);
    } else {
        // A printer left in firmware-update mode prints nothing until the owner installs again.
        notice.urgency = OrraNotice::Critical;
        notice.category = QStringLiteral("device.error");
        notice.title = tr("Firmware update failed");
        notice.body = tr("The firmware could not be installed on %1.").arg(printerName);
    }
    return notice;
}

// Builds the flat key, label list the notification server expects: Show and PrintAgain give
// "show", "Show", "print-again", "Print Again". A server that does not list the "actions"
// capability gets an empty list, so the notice carries no buttons.
QStringList OrraNoticeDecision::serverActions(const OrraNotice& notice, const QStringList& capabilities) {
    QStringList actions;
    if (!capabilities.contains(QLatin1String("actions")))
        return actions;
    for (OrraNotice::Action action : notice.actions)
        actions << keyOf(action) << labelOf(action);
    return actions;
}

// Turns the key a server reports back into an action; "default", the key sent when the notice
// itself is clicked, means Show just like "show". Any other key gives no action.
std::optional<OrraNotice::Action> OrraNoticeDecision::actionOf(const QString& key) {
    if (key == QLatin1String("default") || key == keyOf(OrraNotice::Show))
        return OrraNotice::Show;
    if (key == keyOf(OrraNotice::PrintAgain))
        return OrraNotice::PrintAgain;
    if (key == keyOf(OrraNotice::Resume))
        return OrraNotice::Resume;
    if (key == keyOf(OrraNotice::PlateClear))
        return OrraNotice::PlateClear;
    return std::nullopt;
}

// Fixed, untranslated keys that go to the server and come back through actionOf(); labelOf() gives
// the translated text shown for each.
QString OrraNoticeDecision::keyOf(OrraNotice::Action action) {
    switch (action) {
    case OrraNotice::Show:
        return QStringLiteral("show");
    case OrraNotice::PrintAgain:
        return QStringLiteral("print-again");
    case OrraNotice::Resume:
        return QStringLiteral("resume");
    case OrraNotice::PlateClear:
        return QStringLiteral("plate-clear");
    }
    // Reached only for a value outside the enum.
    return QString();
}

QString OrraNoticeDecision::labelOf(OrraNotice::Action action) {
    switch (action) {
    case OrraNotice::Show:
        return tr("Show");
    case OrraNotice::PrintAgain:
        return tr("Print Again");
    case OrraNotice::Resume:
        return tr("Resume");
    case OrraNotice::PlateClear:
        return tr("Plate Is Clear");
    }
    return QString();
}
