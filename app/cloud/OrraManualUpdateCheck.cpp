// Collecting the two answers of a check the owner asked for, and the program's part of its report.
#include "cloud/OrraManualUpdateCheck.h"

#include <QCoreApplication>

OrraManualUpdateCheck::OrraManualUpdateCheck(const QString& installedVersion, bool installedByPackage)
    : m_installedVersion(installedVersion), m_installedByPackage(installedByPackage) {}

// Clears both answers of any earlier check, so a new check never reports what the last one
// received.
void OrraManualUpdateCheck::start() {
    m_running = true;
    m_haveFirmware = false;
    m_haveApplication = false;
    m_firmware = OrraUpdateInfo();
    m_application = OrraUpdateInfo();
}

bool OrraManualUpdateCheck::takeFirmware(const OrraUpdateInfo& info) {
    // Refuses an answer outside a running check, and a second answer of the same kind, so the
    // first one a check took stays.
    if (!m_running || m_haveFirmware)
        return false;
    m_firmware = info;
    m_haveFirmware = true;
    return true;
}

bool OrraManualUpdateCheck::takeApplication(const OrraUpdateInfo& info) {
    if (!m_running || m_haveApplication)
        return false;
    m_application = info;
    m_haveApplication = true;
    return true;
}

// Only ends the check: both answers stay readable through firmware() and application(), and
// complete() turns false.
void OrraManualUpdateCheck::finish() {
    m_running = false;
}

QString OrraManualUpdateCheck::applicationText() const {
    // A failed program check wins over anything else the answer holds.
    if (m_application.error() != OrraWebNoError)
        return QCoreApplication::translate("MainWindow", "Whether a newer Vantix Printer Tool is available could not "
                                                         "be checked; version %1 is installed.")
            .arg(m_installedVersion);
    if (m_application.isValid()) {
        QString text = QCoreApplication::translate(
                           "MainWindow", "Vantix Printer Tool version %1 is available; version %2 is installed.")
                           .arg(m_application.version(), m_installedVersion);
        // A copy installed by the system's package manager only gets the note, never an installer
        // question.
        if (m_installedByPackage)
            text += QLatin1Char(' ') + OrraUpdateDecision::systemUpdatesNote();
        return text;
    }
    return QCoreApplication::translate("MainWindow", "Vantix Printer Tool is up to date: version %1 is installed, "
                                                     "and the store offers nothing newer.")
        .arg(m_installedVersion);
}

QString OrraManualUpdateCheck::combined(const QString& firmwareText, OrraUpdateDecision::Action firmwareAction,
                                        const QString& applicationText) {
    // Without a program part, the firmware's text stands alone.
    if (applicationText.isEmpty())
        return firmwareText;
    if (firmwareAction == OrraUpdateDecision::Offer)
        return applicationText + QStringLiteral("\n\n") + firmwareText;
    return firmwareText + QStringLiteral("\n\n") + applicationText;
}

OrraManualUpdateCheck::Report OrraManualUpdateCheck::report(const QString& firmwareText,
                                                            OrraUpdateDecision::Action firmwareAction) const {
    const QString program = applicationText();
    // An offered firmware is the check's one question, even when a newer program is also
    // available.
    if (firmwareAction == OrraUpdateDecision::Offer)
        return {combined(firmwareText, firmwareAction, program), AsksFirmware};
    const OrraUpdateDecision::ProgramOffer offer = OrraUpdateDecision::forProgram(m_application, m_installedByPackage);
    const bool programOffered = offer == OrraUpdateDecision::OfferInstaller;
    // A failed firmware check with no program to offer yields an empty report, leaving the
    // firmware's error as the only message.
    if (firmwareAction == OrraUpdateDecision::ReportError && offer == OrraUpdateDecision::NoProgramOffer)
        return {};
    Report report;
    report.text =
        firmwareAction == OrraUpdateDecision::ReportError ? program : combined(firmwareText, firmwareAction, program);
    // Only an installer offer adds the question; any other offer leaves asks at AsksNothing.
    if (programOffered) {
        report.text += QCoreApplication::translate("MainWindow", "\nDo you want to update?");
        report.asks = AsksProgram;
    }
    return report;
}
