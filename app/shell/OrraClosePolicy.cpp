// Deciding what closing the main window asks, from what the printers are doing, and where the window goes after.
#include "shell/OrraClosePolicy.h"

#include "printers/OrraPrinterPresentation.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The texts built here are translated under the "OrraClosePolicy" context. The KeepBridging
// question further down uses the "MainWindow" context instead.
QString tr(const char* text) {
    return QCoreApplication::translate("OrraClosePolicy", text);
}

// "A", "A and B", "A, B and C".
QString joined(const QStringList& names) {
    // An empty list gives an empty string, because value(0) of nothing is empty. One name gives
    // just that name. For ["A", "B", "C"], the first two are joined with ", " and the last follows
    // " and ", giving "A, B and C".
    if (names.size() <= 1)
        return names.value(0);
    return QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) + tr(" and ") + names.last();
}

// Flashing is tested before the file name, so a firmware update never mentions a file. Printing
// activities are filtered out before this is reached, so any other work reads as an upload.
QString describe(const OrraClosePolicy::Activity& activity) {
    if (activity.work == OrraClosePolicy::Flashing)
        return tr("updating the firmware of %1").arg(activity.printer);
    if (activity.file.isEmpty())
        return tr("sending a file to %1").arg(activity.printer);
    return tr("sending \"%1\" to %2").arg(activity.file, activity.printer);
}

// One activity gives a single sentence. Two or more give a heading and one "- " line each, in the
// order the situation listed them.
OrraClosePolicy::Decision breakOffQuestion(const QList<OrraClosePolicy::Activity>& work) {
    OrraClosePolicy::Decision decision;
    decision.question = OrraClosePolicy::BreakOffWork;
    // No is the default because Yes loses the upload or the firmware update.
    decision.noByDefault = true;
    if (work.size() == 1) {
        decision.text = tr("Quitting now breaks off %1.").arg(describe(work.first()));
    } else {
        decision.text = tr("Quitting now breaks off:");
        for (const OrraClosePolicy::Activity& activity : work)
            decision.text += QStringLiteral("\n- ") + describe(activity);
    }
    decision.text += QLatin1Char('\n') + tr("Do you want to quit anyway?");
    return decision;
}

// printing holds each printer once, and its size picks the singular or plural sentence. For
// example, two printers give "A and B are printing."
OrraClosePolicy::Decision watchQuestion(const QStringList& printing, const OrraClosePolicy::Situation& situation) {
    OrraClosePolicy::Decision decision;
    decision.question = OrraClosePolicy::KeepWatching;
    decision.text = (printing.size() == 1 ? tr("%1 is printing.") : tr("%1 are printing.")).arg(joined(printing));
    decision.text += QLatin1Char('\n');
    // The follow-up sentence matches what afterAnswer will do with a Yes: with a notification area
    // the window is hidden, without one it is only minimised.
    if (situation.trayAvailable) {
        decision.text += situation.bridging
                             ? tr("Do you want the Vantix printer utility to keep running in the background, in the "
                                  "notification area, so that you are told when the print ends and your Vantix stays "
                                  "connected to the store?")
                             : tr("Do you want the Vantix printer utility to keep running in the background, in the "
                                  "notification area, so that you are told when the print ends?");
    } else {
        // Hidden without a notification-area icon, nothing could bring the window back.
        decision.text += tr("This desktop has no notification area, so the Vantix printer utility cannot run hidden "
                            "in the background. Do you want to keep it running minimised, so that you are told when "
                            "the print ends?");
    }
    return decision;
}

} // namespace

// This asks only when bridging is on and quitting is not yet confirmed. Bridging true with
// quitConfirmed false asks; the other three combinations close.
OrraClosePolicy::Action OrraClosePolicy::onClose(bool bridging, bool quitConfirmed) {
    return bridging && !quitConfirmed ? Ask : Close;
}

// No quits. Yes hides the window only when a notification-area icon can bring it back; otherwise
// it minimises.
OrraClosePolicy::KeepRunning OrraClosePolicy::afterAnswer(bool keepRunning, bool trayAvailable) {
    if (!keepRunning)
        return Quit;
    return trayAvailable ? Hide : Minimise;
}

bool OrraClosePolicy::printing(OrraDevice::State state) {
    // A file still coming in is an upload, weighed as one where it is ours.
    return state != OrraDevice::FileRx && OrraPrinterPresentation::holdsJob(state);
}

// A confirmed quit skips every question and returns NoQuestion with empty text.
OrraClosePolicy::Decision OrraClosePolicy::onClose(const Situation& situation) {
    if (situation.quitConfirmed)
        return {};
    QList<Activity> breaking;
    QStringList printing;
    // Printing activities are gathered by printer name without duplicates. Uploads and firmware
    // updates are kept whole, one entry each.
    for (const Activity& activity : situation.activities) {
        if (activity.work == Printing) {
            if (!printing.contains(activity.printer))
                printing.append(activity.printer);
        } else {
            breaking.append(activity);
        }
    }
    // Work that quitting would break off outranks everything, even when prints are also running.
    // Prints come next, then the store connection.
    if (!breaking.isEmpty())
        return breakOffQuestion(breaking);
    if (!printing.isEmpty())
        return watchQuestion(printing, situation);
    // quitConfirmed was already handled above, so false is passed and bridging alone decides. This
    // question's noByDefault is false.
    if (onClose(situation.bridging, false) == Ask)
        return {KeepBridging,
                QCoreApplication::translate("MainWindow",
                                            "Do you want the Vantix printer utility to keep running in "
                                            "the background and keep your Vantix connected to the store?"),
                false};
    return {};
}

OrraClosePolicy::KeepRunning OrraClosePolicy::afterAnswer(Question question, bool yes, bool trayAvailable) {
    switch (question) {
    case NoQuestion:
        return Quit;
    case BreakOffWork:
        // For BreakOffWork, No means Stay: the window stays open and nothing runs unattended.
        return yes ? Quit : Stay;
    case KeepWatching:
    case KeepBridging:
        break;
    }
    // KeepWatching and KeepBridging share the keep-running rule. Yes hides or minimises depending
    // on the tray; No quits.
    return afterAnswer(yes, trayAvailable);
}
