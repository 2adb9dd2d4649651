// Check for Updates, asked by the owner: the printer's firmware and this program, reported together.
#pragma once

#include "cloud/OrraUpdateDecision.h"
#include "cloud/OrraUpdateInfo.h"

#include <QString>

// The store answers the two questions separately and in either order; the report waits for both so
// that the owner gets one message naming the installed and the offered program version beside what
// the firmware check found.
class OrraManualUpdateCheck {
public:
    // installedByPackage: the system's package manager installed this copy and brings its updates.
    explicit OrraManualUpdateCheck(const QString& installedVersion, bool installedByPackage = false);
    bool installedByPackage() const { return m_installedByPackage; }

    // The owner asked: both answers are awaited from now on.
    void start();
    bool running() const { return m_running; }

    // An answer of the store. True when a running check took it (and the caller leaves it to the
    // report); false for an answer nobody asked for now, which the caller handles as before.
    bool takeFirmware(const OrraUpdateInfo& info);
    bool takeApplication(const OrraUpdateInfo& info);

    // Both answers are in. finish() ends the check.
    bool complete() const { return m_running && m_haveFirmware && m_haveApplication; }
    void finish();
    OrraUpdateInfo firmware() const { return m_firmware; }
    OrraUpdateInfo application() const { return m_application; }

    // What the program's own answer says: current, newer offered, or unknown, with the versions.
    QString applicationText() const;
    // The firmware's text with the program's added: before a question, so that it still ends with
    // the question, and after a notice.
    static QString combined(const QString& firmwareText, OrraUpdateDecision::Action firmwareAction,
                            const QString& applicationText);

    // What the one message of a finished check asks about, if anything.
    enum Asks {
        AsksNothing,
        AsksFirmware, // the firmware's question, with the program's text before it
        AsksProgram,  // the firmware's report and the program's text, ending with the program's question
    };
    struct Report {
        QString text; // empty: nothing to show beyond the firmware's own error
        Asks asks = AsksNothing;
    };
    // One question per check: a firmware on offer is asked about (the program's text says what is available
    // beside it), otherwise a newer program is, unless the system's software updates bring it. A failed
    // firmware check is reported on its own, so its report carries the program's part only when there is a
    // newer program.
    Report report(const QString& firmwareText, OrraUpdateDecision::Action firmwareAction) const;

private:
    QString m_installedVersion;
    bool m_installedByPackage = false;
    bool m_running = false;
    bool m_haveFirmware = false;
    bool m_haveApplication = false;
    OrraUpdateInfo m_firmware;
    OrraUpdateInfo m_application;
};
