// The program's own message boxes: real modal windows, or answers taken from a script.
#include "shell/OrraMessageBox.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace {

const char kAnswersVariable[] = "VANTIX_TEST_MESSAGEBOX_ANSWERS";

struct ButtonName {
    QMessageBox::StandardButton button;
    const char* name;
};

const ButtonName kButtonNames[] = {
    {QMessageBox::Yes, "yes"},       {QMessageBox::No, "no"},         {QMessageBox::Ok, "ok"},
    {QMessageBox::Cancel, "cancel"}, {QMessageBox::Close, "close"},   {QMessageBox::Abort, "abort"},
    {QMessageBox::Retry, "retry"},   {QMessageBox::Ignore, "ignore"},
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

// Read once: a script is the whole run's answers, consumed in the order the boxes come up.
struct Script {
    QMutex mutex;
    bool loaded = false;
    bool active = false;
    QStringList answers;
    int next = 0;
};

Script& script() {
    static Script s;
    return s;
}

} // namespace

void OrraMessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (scriptedAnswer(title, text, QMessageBox::Ok, QMessageBox::Ok, &answer))
        return;
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

QMessageBox::StandardButton OrraMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons) {
    const QMessageBox::StandardButton cautious =
        buttons.testFlag(QMessageBox::No)
            ? QMessageBox::No
            : (buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::NoButton);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (scriptedAnswer(title, text, buttons, cautious, &answer))
        return answer;

    QMessageBox box(QMessageBox::NoIcon, title, text, buttons, parent);
    // In this order: making the box window-modal gives it new window flags, help button included.
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    return QMessageBox::StandardButton(box.exec());
}

bool OrraMessageBox::scriptedAnswer(const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton cautious, QMessageBox::StandardButton* answer) {
    Script& s = script();
    QString given;
    {
        QMutexLocker lock(&s.mutex);
        if (!s.loaded) {
            s.loaded = true;
            s.active = qEnvironmentVariableIsSet(kAnswersVariable);
            if (s.active)
                s.answers = qEnvironmentVariable(kAnswersVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        if (!s.active)
            return false;
        if (s.next < s.answers.size())
            given = s.answers.at(s.next++).trimmed();
    }

    QMessageBox::StandardButton chosen = buttonNamed(given);
    if (chosen == QMessageBox::NoButton || !buttons.testFlag(chosen)) {
        if (!given.isEmpty())
            qWarning() << "Scripted message box: answer" << given << "does not fit the box";
        chosen = cautious;
    }
    qDebug() << "Scripted message box:" << title << text << "->" << nameOf(chosen);
    *answer = chosen;
    return true;
}
