// What the main window does with an update answer of the store: nothing, say so, report the error, or offer it.
#pragma once

#include "cloud/OrraUpdateInfo.h"

#include <QString>

class OrraUpdateDecision {
public:
    enum Action {
        Ignore,      // an automatic check found nothing, or failed: the user did not ask
        ReportLatest, // the user asked and the printer is up to date
        ReportError, // the user asked and the check failed: saying "up to date" would be a lie
        Offer,       // ask whether to install
    };

    // overrideFile: a firmware image left on disk for flashing, which is offered even without an update.
    static Action forFirmware(const OrraUpdateInfo& info, bool manualCheck, bool overrideFile);
    static Action forApplication(const OrraUpdateInfo& info);

    // How a newer program reaches a copy: our installer, or, where a system package installed the program,
    // the system's software updates (we say so and download nothing).
    enum ProgramOffer {
        NoProgramOffer,
        OfferInstaller,
        ThroughSystemUpdates,
    };
    // toldVersion: the newer version a packaged copy already told of at start-up; it is not told again, since
    // the owner can do nothing about it here and the system's updates will bring it.
    static ProgramOffer forProgram(const OrraUpdateInfo& info, bool installedByPackage,
                                   const QString& toldVersion = QString());

    // The question put to the user; an outdated firmware gets a note that some functions are off.
    static QString firmwareQuestion(const QString& version, bool fwValid);
    static QString applicationQuestion(const QString& version);
    static QString systemUpdatesNotice(const QString& version);
    // The sentence added where the program names a newer version it does not offer to install itself.
    static QString systemUpdatesNote();

    // The file that, when present, is flashed instead of a download (the one the flashing looks for).
    static QString firmwareOverridePath();
};
