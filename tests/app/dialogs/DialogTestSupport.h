// Shared helpers of the dialog tests: answering message boxes, saving screenshots, waiting for pages.
#pragma once

#include "shell/OrraMessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QList>
#include <QStackedWidget>
#include <QTest>
#include <QWidget>

#include <deque>

namespace dialogtest {

// Answers every message box while it lives and keeps what they showed. Boxes take the queued answers in
// order, then the fallback.
class MessageBoxes {
public:
    explicit MessageBoxes(QMessageBox::StandardButton fallback = QMessageBox::Ok) : m_fallback(fallback) {
        OrraMessageBox::setResponder([this](const OrraMessageBox::Shown& box) {
            m_shown.append(box);
            if (m_answers.empty())
                return m_fallback;
            const QMessageBox::StandardButton answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    ~MessageBoxes() { OrraMessageBox::setResponder(nullptr); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    void queue(QMessageBox::StandardButton answer) { m_answers.push_back(answer); }
    const QList<OrraMessageBox::Shown>& shown() const { return m_shown; }
    QStringList texts() const {
        QStringList all;
        for (const OrraMessageBox::Shown& box : m_shown)
            all.append(box.text);
        return all;
    }

private:
    QMessageBox::StandardButton m_fallback;
    std::deque<QMessageBox::StandardButton> m_answers;
    QList<OrraMessageBox::Shown> m_shown;
};

// Saves what the window shows as <build dir>/screenshots/<name>.png; false when it could not.
inline bool saveScreenshot(QWidget* widget, const QString& name) {
    const QString directory = QStringLiteral(VANTIX_SCREENSHOT_DIR);
    if (!QDir().mkpath(directory))
        return false;
    // A text that just changed has its new width only once the pending layout requests are handled; the
    // window on screen gets there before it paints, the grab would not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* window = widget->window();
    return window->grab().save(QDir(directory).filePath(name + QStringLiteral(".png")));
}

template <typename T> T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// The name of the page the stack shows, for readable failures.
inline QString pageOf(QWidget* parent, const char* stack) {
    auto* s = child<QStackedWidget>(parent, stack);
    return s && s->currentWidget() ? s->currentWidget()->objectName() : QStringLiteral("<no page>");
}

} // namespace dialogtest
