// Decisions on the store's firmware and application update answers.
#include "cloud/OrraUpdateDecision.h"

#include "firmware/OrraDFUUpdate.h"

#include <QCoreApplication>

OrraUpdateDecision::Action OrraUpdateDecision::forFirmware(const OrraUpdateInfo& info, bool manualCheck,
                                                           bool overrideFile) {
    // An override file is offered even when the answer failed; without one, only an error-free
    // info with a valid url is offered.
    if (overrideFile || (info.error() == OrraWebNoError && info.isValid()))
        return Offer;
    // Automatic checks stay silent both when nothing is newer and when the check failed.
    if (!manualCheck)
        return Ignore;
    // Manual check, no error, no valid url: nothing newer, so ReportLatest; any error gives
    // ReportError.
    return info.error() == OrraWebNoError ? ReportLatest : ReportError;
}

OrraUpdateDecision::Action OrraUpdateDecision::forApplication(const OrraUpdateInfo& info) {
    // Application answers are never reported to the user, only offered or ignored.
    return info.error() == OrraWebNoError && info.isValid() ? Offer : Ignore;
}

OrraUpdateDecision::ProgramOffer OrraUpdateDecision::forProgram(const OrraUpdateInfo& info, bool installedByPackage,
                                                               const QString& toldVersion) {
    if (forApplication(info) != Offer)
        return NoProgramOffer;
    if (!installedByPackage)
        return OfferInstaller;
    // Example: with toldVersion 2.1, an answer for 2.1 gives NoProgramOffer and one for 2.2 gives
    // ThroughSystemUpdates; an empty toldVersion always gives ThroughSystemUpdates.
    return !toldVersion.isEmpty() && info.version() == toldVersion ? NoProgramOffer : ThroughSystemUpdates;
}

QString OrraUpdateDecision::firmwareQuestion(const QString& version, bool fwValid) {
    QString text =
        QCoreApplication::translate("MainWindow", "Firmware version %1 is available.\nDo you want to update?")
            .arg(version);
    // The note follows the question on its own line.
    if (!fwValid)
        text += QCoreApplication::translate(
            "MainWindow", "\nPlease note that some functionality might be disabled if you are running an outdated firmware.");
    return text;
}

QString OrraUpdateDecision::applicationQuestion(const QString& version) {
    return QCoreApplication::translate("MainWindow", "Application version %1 is available.\nDo you want to update?")
        .arg(version);
}

QString OrraUpdateDecision::systemUpdatesNotice(const QString& version) {
    // The shared note follows on its own line, so this notice and the other places that name a
    // version use the same sentence.
    return QCoreApplication::translate("MainWindow", "Vantix Printer Tool version %1 is available.").arg(version) +
           QLatin1Char('\n') + systemUpdatesNote();
}

QString OrraUpdateDecision::systemUpdatesNote() {
    return QCoreApplication::translate("MainWindow", "This copy was installed by your system's package manager, so "
                                                     "the new version comes through your system's software updates.");
}

QString OrraUpdateDecision::firmwareOverridePath() {
    return OrraDFUUpdate::firmwareOverridePath();
}
