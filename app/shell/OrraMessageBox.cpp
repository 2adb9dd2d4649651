// The program's own message boxes: real modal windows, or answers from a test's responder or a script.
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

OrraMessageBox::Responder& responder() {
    static OrraMessageBox::Responder r;
    return r;
}

OrraMessageBox::Shown box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                          bool windowModal = true) {
    OrraMessageBox::Shown shown;
    shown.icon = icon;
    shown.parent = parent;
    shown.title = title;
    shown.text = text;
    shown.buttons = buttons;
    shown.defaultButton = defaultButton;
    shown.windowModal = windowModal;
    return shown;
}

} // namespace

void OrraMessageBox::setResponder(Responder r) {
    responder() = std::move(r);
}

bool OrraMessageBox::hasResponder() {
    return bool(responder());
}

void OrraMessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    show(parent, box(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton, false));
}

void OrraMessageBox::notice(QWidget* parent, const QString& title, const QString& text) {
    show(parent, box(QMessageBox::NoIcon, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

QMessageBox::StandardButton OrraMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton) {
    return show(parent, box(QMessageBox::NoIcon, parent, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton OrraMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton) {
    return show(parent, box(QMessageBox::Warning, parent, title, text, buttons, defaultButton));
}

void OrraMessageBox::critical(QWidget* parent, const QString& title, const QString& text) {
    show(parent, box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

QMessageBox::StandardButton OrraMessageBox::show(QWidget* parent, const Shown& shown) {
    // A copy: the responder may replace itself while it runs.
    if (Responder answer = responder()) {
        const QMessageBox::StandardButton chosen = answer(shown);
        if (chosen != QMessageBox::NoButton && shown.buttons.testFlag(chosen))
            return chosen;
        return cautiousAnswer(shown.buttons);
    }
    QMessageBox::StandardButton scripted = QMessageBox::NoButton;
    if (scriptedAnswer(shown, &scripted))
        return scripted;

    QMessageBox messageBox(shown.icon, shown.title, shown.text, shown.buttons, parent);
    if (shown.defaultButton != QMessageBox::NoButton)
        messageBox.setDefaultButton(shown.defaultButton);
    if (shown.windowModal) {
        // In this order: making the box window-modal gives it new window flags, help button included.
        messageBox.setWindowModality(Qt::WindowModal);
        messageBox.setWindowFlags(messageBox.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    }
    return QMessageBox::StandardButton(messageBox.exec());
}

QMessageBox::StandardButton OrraMessageBox::cautiousAnswer(QMessageBox::StandardButtons buttons) {
    for (QMessageBox::StandardButton button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok}) {
        if (buttons.testFlag(button))
            return button;
    }
    for (const ButtonName& entry : kButtonNames) {
        if (buttons.testFlag(entry.button))
            return entry.button;
    }
    return QMessageBox::NoButton;
}

bool OrraMessageBox::scriptedAnswer(const Shown& shown, QMessageBox::StandardButton* answer) {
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
    if (chosen == QMessageBox::NoButton || !shown.buttons.testFlag(chosen)) {
        if (!given.isEmpty())
            qWarning() << "Scripted message box: answer" << given << "does not fit the box";
        chosen = cautiousAnswer(shown.buttons);
    }
    qDebug() << "Scripted message box:" << shown.title << shown.text << "->" << nameOf(chosen);
    *answer = chosen;
    return true;
}
