// Test-only remote control preloaded into the real program: finds widgets by object name and drives them over a local
// socket.
//
// Loaded with LD_PRELOAD; the program itself knows nothing of it. With VANTIX_TEST_MESSAGEBOX_ANSWERS set
// (also empty) it answers the program's message boxes as they come up, from that comma-separated list
// ("yes", "no", "ok", "cancel", "help", any letter case; the cautious answer once it runs out) and logs
// each box and answer. Once the application object exists it listens on the socket path given in
// VANTIX_E2E_AGENT_SOCKET. Each request is one line of JSON with a "cmd" member, answered by one line of
// JSON with "ok" and, on failure, "error":
//   {"cmd":"find","name":N}             class, visible, enabled, text, checked, current page of a stack;
//                                       of a window also its position (x, y) and whether it is minimised
//   {"cmd":"click","name":N}            clicks a button once the answer is out (it may open a modal window)
//   {"cmd":"type","name":N,"text":T}    replaces the text of a line or text edit
//   {"cmd":"activateLink","name":N,"link":L}   as if the link of a label was clicked
//   {"cmd":"selectRow","name":N,"text":T}      selects the first row of an item view showing T
//   {"cmd":"chooseItem","name":N,"text":T}     picks the first entry of a combo box starting with T
//   {"cmd":"activateRow","name":N,"text":T}    double-click on that row
//   {"cmd":"windows"}                   the visible top-level windows: class, name, title, and a box's text
//   {"cmd":"answerBox","button":B}      presses B ("yes", "no", "ok", "help", ...) on the visible message box
//   {"cmd":"screenshot","path":P}       the screen around the visible windows, boxes and dialogs included
//   {"cmd":"pid"}
//   {"cmd":"openedUrls"}                the https pages the program asked the desktop to open (also
//                                       appended to <socket path>.urls, which outlives the process)
//   {"cmd":"acceptDialog","name":N}     accepts the shown dialog of that object name or class
//   {"cmd":"chooseFile","path":P}       picks P in the shown file dialog
//   {"cmd":"showPage","name":STACK,"page":PAGE}   a shortcut past steps a scenario is not about
//   {"cmd":"minimize","name":N} / {"cmd":"restore","name":N}   the window of N, as its title-bar button
//                                       would (Xvfb has no window manager to do it)
//   {"cmd":"unplug","port":P} / {"cmd":"plug","port":P}   the simulated bus preloaded beside this agent
//   {"cmd":"setNetworks","port":P,"networks":[{"ssid":S,"key":K}]}   what the stand-in printer can join
//   {"cmd":"printer","port":P}          the stand-in printer's state, progress, Wi-Fi and CPU id
// A name may be "Window/child" to look only inside the top-level window whose object name or class is
// Window. Without it the visible match wins over hidden ones.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <unistd.h>

namespace {

QWidget* findWidget(const QString& path) {
    QString window;
    QString name = path;
    const int slash = path.indexOf('/');
    if (slash > 0) {
        window = path.left(slash);
        name = path.mid(slash + 1);
    }
    QWidget* hidden = nullptr;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops) {
        if (!window.isEmpty() && top->objectName() != window && top->metaObject()->className() != window)
            continue;
        QList<QWidget*> candidates = top->findChildren<QWidget*>(name);
        if (top->objectName() == name)
            candidates.prepend(top);
        for (QWidget* candidate : candidates) {
            if (candidate->isVisible())
                return candidate;
            if (!hidden)
                hidden = candidate;
        }
    }
    return hidden;
}

QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* box = qobject_cast<QMessageBox*>(widget))
        return box->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    return widget->windowTitle();
}

QMessageBox::StandardButton buttonNamed(const QString& name) {
    static const QHash<QString, QMessageBox::StandardButton> names{
        {"yes", QMessageBox::Yes},       {"no", QMessageBox::No},         {"ok", QMessageBox::Ok},
        {"cancel", QMessageBox::Cancel}, {"help", QMessageBox::Help},     {"close", QMessageBox::Close},
        {"retry", QMessageBox::Retry},   {"ignore", QMessageBox::Ignore}, {"abort", QMessageBox::Abort}};
    return names.value(name.toLower(), QMessageBox::NoButton);
}

QModelIndex rowShowing(QAbstractItemView* view, const QString& text) {
    QAbstractItemModel* model = view->model();
    if (!model)
        return {};
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            if (index.data(Qt::DisplayRole).toString() == text)
                return index;
        }
    }
    return {};
}

class Agent : public QObject {
    Q_OBJECT
public:
    explicit Agent(const QString& path) : m_urlsFile(path + QStringLiteral(".urls")) {
        // No browser under Xvfb: the pages the program opens are recorded for the driver instead.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(path)) {
            qWarning("e2e agent: cannot listen on %s: %s", qPrintable(path), qPrintable(m_server.errorString()));
            return;
        }
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

public slots:
    void openUrl(const QUrl& url) {
        m_openedUrls.append(url.toString());
        QFile file(m_urlsFile);
        if (file.open(QIODevice::Append))
            file.write(url.toString().toUtf8() + '\n');
    }

private:
    void serve(QLocalSocket* socket) {
        while (socket->canReadLine()) {
            const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
            QJsonObject answer = handle(request);
            if (!answer.contains("ok"))
                answer["ok"] = true;
            socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
        }
    }

    static QJsonObject failure(const QString& text) { return QJsonObject{{"ok", false}, {"error", text}}; }

    QJsonObject handle(const QJsonObject& request) {
        const QString cmd = request["cmd"].toString();
        if (cmd == "pid")
            return QJsonObject{{"pid", int(getpid())}};
        if (cmd == "windows")
            return windows();
        if (cmd == "screenshot")
            return screenshot(request["path"].toString());
        if (cmd == "answerBox")
            return answerBox(request["button"].toString());
        if (cmd == "acceptDialog") {
            const QString name = request["name"].toString();
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (dialog && dialog->isVisible() &&
                    (dialog->objectName() == name || dialog->metaObject()->className() == name)) {
                    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                    return {};
                }
            }
            return failure("no dialog " + name + " is shown");
        }
        if (cmd == "chooseFile") {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(top);
                if (dialog && dialog->isVisible()) {
                    dialog->selectFile(request["path"].toString());
                    // Before its directory has loaded, selectFile() selects nothing; accepting reads the name.
                    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        edit->setText(request["path"].toString());
                    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                    return {};
                }
            }
            return failure("no file dialog is shown");
        }
        if (cmd == "openedUrls")
            return QJsonObject{{"urls", QJsonArray::fromStringList(m_openedUrls)}};
        if (cmd == "unplug" || cmd == "plug") {
            const int port = request["port"].toInt();
            if (port < 1 || port > 254)
                return failure("bad port");
            if (cmd == "unplug")
                korvosim::SimBus::instance().unplug(uint8_t(port));
            else
                m_printers.push_back(korvosim::StandInPrinter::plugInto(uint8_t(port)));
            return {};
        }
        if (cmd == "setNetworks" || cmd == "printer") {
            auto printer = std::dynamic_pointer_cast<korvosim::StandInPrinter>(
                korvosim::SimBus::instance().device(uint8_t(request["port"].toInt())));
            if (!printer)
                return failure("no stand-in printer on that port");
            if (cmd == "printer") {
                const QJsonObject report =
                    QJsonDocument::fromJson(QByteArray::fromStdString(printer->statusReport())).object();
                return QJsonObject{{"state", QString::fromStdString(printer->state())},
                                   {"progress", printer->progress()},
                                   {"wifiConnected", printer->wifiConnected()},
                                   {"cpuId", report["printer"].toObject()["cpu_id"].toString()}};
            }
            std::vector<korvosim::StandInPrinter::Network> networks;
            for (const QJsonValue& entry : request["networks"].toArray()) {
                korvosim::StandInPrinter::Network network;
                network.ssid = entry["ssid"].toString().toStdString();
                network.key = entry["key"].toString().toStdString();
                networks.push_back(network);
            }
            printer->setKnownNetworks(networks);
            return {};
        }

        const QString name = request["name"].toString();
        QWidget* widget = findWidget(name);
        if (!widget)
            return failure("no widget named " + name);
        if (cmd == "find")
            return describe(widget);
        if (cmd == "showPage") {
            auto* stack = qobject_cast<QStackedWidget*>(widget);
            QWidget* page = stack ? stack->findChild<QWidget*>(request["page"].toString()) : nullptr;
            if (!page || stack->indexOf(page) < 0)
                return failure("no page " + request["page"].toString() + " in " + name);
            stack->setCurrentWidget(page);
            return {};
        }
        if (cmd == "minimize") {
            widget->window()->showMinimized();
            return {};
        }
        if (cmd == "restore") {
            widget->window()->showNormal();
            return {};
        }
        if (cmd == "click") {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (!button)
                return failure(name + " is not a button");
            if (!button->isEnabled() || !button->isVisible())
                return failure(name + " is not enabled and visible");
            // Queued: the click may start a modal loop, and the driver needs its answer first.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return {};
        }
        if (cmd == "type") {
            const QString text = request["text"].toString();
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->setText(text);
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
                plain->setPlainText(text);
            else if (auto* rich = qobject_cast<QTextEdit*>(widget))
                rich->setPlainText(text);
            else
                return failure(name + " takes no text");
            return {};
        }
        if (cmd == "activateLink") {
            auto* label = qobject_cast<QLabel*>(widget);
            if (!label)
                return failure(name + " is not a label");
            const QString link = request["link"].toString();
            QMetaObject::invokeMethod(
                label, [label, link] { emit label->linkActivated(link); }, Qt::QueuedConnection);
            return {};
        }
        if (cmd == "chooseItem") {
            auto* combo = qobject_cast<QComboBox*>(widget);
            if (!combo)
                return failure(name + " is not a combo box");
            if (!combo->isEnabled() || !combo->isVisible())
                return failure(name + " is not enabled and visible");
            const QString text = request["text"].toString();
            for (int index = 0; index < combo->count(); ++index) {
                if (!combo->itemText(index).startsWith(text))
                    continue;
                // As the owner's pick in the open list: the index changes and the choice is announced.
                QPointer<QComboBox> guard(combo);
                QMetaObject::invokeMethod(
                    combo,
                    [guard, index] {
                        if (!guard)
                            return;
                        guard->setCurrentIndex(index);
                        emit guard->activated(index);
                    },
                    Qt::QueuedConnection);
                return {};
            }
            return failure("no entry starting with " + text + " in " + name);
        }
        if (cmd == "selectRow" || cmd == "activateRow") {
            auto* view = qobject_cast<QAbstractItemView*>(widget);
            if (!view)
                return failure(name + " is not an item view");
            const QModelIndex index = rowShowing(view, request["text"].toString());
            if (!index.isValid())
                return failure("no row showing " + request["text"].toString());
            view->setCurrentIndex(index);
            if (cmd == "activateRow") {
                QPointer<QAbstractItemView> guard(view);
                QMetaObject::invokeMethod(
                    view,
                    [guard, index] {
                        if (guard)
                            emit guard->doubleClicked(index);
                    },
                    Qt::QueuedConnection);
            }
            return {};
        }
        return failure("unknown command " + cmd);
    }

    static QJsonObject describe(QWidget* widget) {
        QJsonObject answer{{"class", widget->metaObject()->className()},
                           {"visible", widget->isVisible()},
                           {"enabled", widget->isEnabled()},
                           {"text", textOf(widget)}};
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            answer["checked"] = button->isChecked();
        if (auto* stack = qobject_cast<QStackedWidget*>(widget))
            answer["current"] = stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
        if (auto* view = qobject_cast<QAbstractItemView*>(widget))
            answer["rows"] = view->model() ? view->model()->rowCount() : 0;
        if (widget->isWindow()) {
            answer["x"] = widget->x();
            answer["y"] = widget->y();
            answer["minimized"] = widget->isMinimized();
        }
        return answer;
    }

    static QJsonObject windows() {
        QJsonArray list;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            QJsonObject entry{
                {"class", top->metaObject()->className()}, {"name", top->objectName()}, {"title", top->windowTitle()}};
            if (auto* box = qobject_cast<QMessageBox*>(top))
                entry["text"] = box->text();
            if (top == QApplication::activeModalWidget())
                entry["modal"] = true;
            list.append(entry);
        }
        return QJsonObject{{"windows", list}};
    }

    static QJsonObject answerBox(const QString& buttonName) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible())
                continue;
            QAbstractButton* button = box->button(buttonNamed(buttonName));
            if (!button)
                return failure("the box has no button " + buttonName);
            const QString text = box->text();
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return QJsonObject{{"text", text}};
        }
        return failure("no message box is shown");
    }

    // What a person would see of the program: every visible window, the rest of the screen cut away.
    static QJsonObject screenshot(const QString& path) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return failure("no screen");
        // The last change laid out and painted, and the X server done with it: a status text that just
        // grew would otherwise show cut off at its old width.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QRect area;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && !top->isMinimized()) {
                top->repaint();
                area |= top->frameGeometry();
            }
        }
        QGuiApplication::sync();
        area &= screen->geometry();
        const QPixmap shot = area.isEmpty() ? screen->grabWindow(0)
                                            : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        if (shot.isNull() || !shot.save(path, "PNG"))
            return failure("cannot save " + path);
        return QJsonObject{{"width", shot.width()}, {"height", shot.height()}};
    }

    QLocalServer m_server;
    QString m_urlsFile;
    QStringList m_openedUrls;
    std::vector<std::shared_ptr<korvosim::StandInPrinter>> m_printers;
};

// Answers every message box of the program as it is shown, with the next answer of a list; the box is
// a real window and is clicked like one. What an unexpected box gets is the cautious answer (No, else
// Cancel, else OK, else its first button), so a scripted run never waits for a person.
class BoxScript : public QObject {
public:
    BoxScript(const QString& script, QObject* parent)
        : QObject(parent), m_answers(script.split(',', Qt::SkipEmptyParts)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (event->type() != QEvent::Show || !box || box->property(kAnswered).toBool())
            return false;
        box->setProperty(kAnswered, true);
        const QString given = m_next < m_answers.size() ? m_answers.at(m_next++).trimmed() : QString();
        QMessageBox::StandardButton chosen = buttonNamed(given);
        if (!box->button(chosen)) {
            if (!given.isEmpty())
                qWarning() << "Scripted message box: answer" << given << "does not fit the box";
            chosen = cautious(box);
        }
        qDebug() << "Scripted message box:" << box->windowTitle() << box->text() << "->" << qPrintable(nameOf(chosen));
        // Once the box's own event loop runs; it closes with the answer.
        QTimer::singleShot(0, box, [box, chosen] {
            if (QAbstractButton* button = box->button(chosen))
                button->click();
        });
        return false;
    }

private:
    static constexpr const char* kAnswered = "e2eScriptAnswered";

    static QMessageBox::StandardButton cautious(QMessageBox* box) {
        for (QMessageBox::StandardButton button :
             {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Close,
              QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Help}) {
            if (box->button(button))
                return button;
        }
        return QMessageBox::NoButton;
    }

    static QString nameOf(QMessageBox::StandardButton button) {
        for (const char* name : {"yes", "no", "ok", "cancel", "help", "close", "retry", "ignore", "abort"}) {
            if (buttonNamed(QLatin1String(name)) == button)
                return QLatin1String(name);
        }
        return QStringLiteral("none");
    }

    QStringList m_answers;
    int m_next = 0;
};

// Runs inside the application object's constructor, before the program has built anything. The box
// script watches from here on (a box may come up before the program's first event loop); the socket
// listens only once the event loop runs.
void startAgent() {
    if (qEnvironmentVariableIsSet("VANTIX_TEST_MESSAGEBOX_ANSWERS")) {
        QCoreApplication* app = QCoreApplication::instance();
        app->installEventFilter(new BoxScript(qEnvironmentVariable("VANTIX_TEST_MESSAGEBOX_ANSWERS"), app));
    }
    const QString path = qEnvironmentVariable("VANTIX_E2E_AGENT_SOCKET");
    if (path.isEmpty())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [path] {
            // Helper processes of the program without widgets have nothing to drive.
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                (new Agent(path))->setParent(QCoreApplication::instance());
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startAgent)

#include "E2eAgent.moc"
