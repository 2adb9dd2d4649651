// Linked into every test program (never into VantixTool): the variables through which tests of whole
// processes answer message boxes and point the firmware override at a file of their own.
//
//   VANTIX_TEST_MESSAGEBOX_ANSWERS   when set (also empty), each box takes the next answer of this
//                                    comma-separated list ("yes", "no", "ok", "cancel", "help", any letter
//                                    case), else its cautious answer, and the box and answer are logged
//   VANTIX_FIRMWARE_OVERRIDE         the firmware override image, read at each lookup
//   VANTIX_DPKG_INFO_DIR             the folder read for dpkg's file lists instead of the system's
#include "firmware/OrraDFUUpdate.h"
#include "shell/OrraDpkgInstallOrigin.h"
#include "shell/OrraMessageBox.h"

#include <QDebug>
#include <QStringList>

namespace {

struct ButtonName {
    QMessageBox::StandardButton button;
    const char* name;
};

const ButtonName kButtonNames[] = {
    {QMessageBox::Yes, "yes"},       {QMessageBox::No, "no"},         {QMessageBox::Ok, "ok"},
    {QMessageBox::Cancel, "cancel"}, {QMessageBox::Close, "close"},   {QMessageBox::Abort, "abort"},
    {QMessageBox::Retry, "retry"},   {QMessageBox::Ignore, "ignore"}, {QMessageBox::Help, "help"},
};

QMessageBox::StandardButton buttonNamed(const QString& name) {
    for (const ButtonName& entry : kButtonNames) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.button;
    }
    return QMessageBox::NoButton;
}

const char* nameOf(QMessageBox::StandardButton button) {
    for (const ButtonName& entry : kButtonNames) {
        if (entry.button == button)
            return entry.name;
    }
    return "none";
}

// The whole run's answers, taken in the order the boxes come up (on the GUI thread).
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(const QString& script) : m_answers(script.split(QLatin1Char(','), Qt::SkipEmptyParts)) {}

    QMessageBox::StandardButton operator()(const OrraMessageBox::Shown& shown) {
        const QString given = m_next < m_answers.size() ? m_answers.at(m_next++).trimmed() : QString();
        QMessageBox::StandardButton chosen = buttonNamed(given);
        if (chosen == QMessageBox::NoButton || !shown.buttons.testFlag(chosen)) {
            if (!given.isEmpty())
                qWarning() << "Scripted message box: answer" << given << "does not fit the box";
            chosen = OrraMessageBox::cautiousAnswer(shown.buttons);
        }
        qDebug() << "Scripted message box:" << shown.title << shown.text << "->" << nameOf(chosen);
        return chosen;
    }

private:
    QStringList m_answers;
    int m_next = 0;
};

struct TestBuildHooks {
    TestBuildHooks() {
        OrraDFUUpdate::setFirmwareOverrideRedirect([] { return qEnvironmentVariable("VANTIX_FIRMWARE_OVERRIDE"); });
        OrraDpkgInstallOrigin::setInfoDirectoryRedirect([] { return qEnvironmentVariable("VANTIX_DPKG_INFO_DIR"); });
        if (qEnvironmentVariableIsSet("VANTIX_TEST_MESSAGEBOX_ANSWERS"))
            OrraMessageBox::setResponder(ScriptedAnswers(qEnvironmentVariable("VANTIX_TEST_MESSAGEBOX_ANSWERS")));
    }
};

const TestBuildHooks hooks;

} // namespace
