// Tests of the program's message boxes: as real windows (how each kind looks, the button clicked is the
// answer) and through the in-process seam that answers them without a window.
#include "shell/OrraMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace {

// Finds the box once its own event loop runs, hands it to inspect, and clicks the button.
void answerWhenShown(const std::function<QMessageBox*()>& find, QMessageBox::StandardButton button,
                     const std::function<void(QMessageBox*)>& inspect) {
    // The timer has no parent and deletes itself once it finds the box. Polling is needed because
    // the OrraMessageBox call blocks inside the box's own event loop, and this timer keeps firing
    // inside that nested loop.
    auto* poll = new QTimer;
    // find, button and inspect are captured by value because answerWhenShown returns long before
    // the box appears, so the lambda must hold its own copies of the functions it was given.
    QObject::connect(poll, &QTimer::timeout, [poll, find, button, inspect] {
        QMessageBox* box = find();
        // A box that exists but is not yet shown is passed over, and the next tick, 10 ms later,
        // tries again.
        if (!box || !box->isVisible())
            return;
        // The timer is stopped before inspecting so that a later timeout cannot click a second
        // time. deleteLater is used because this code runs inside the timer's own timeout signal.
        poll->stop();
        poll->deleteLater();
        // A failing QCOMPARE inside inspect returns only from inspect, so the click below still
        // happens and the blocked call still comes back.
        inspect(box);
        // Clicking the standard button ends the box's event loop, and that button becomes the
        // box's result.
        box->button(button)->click();
    });
    poll->start(10);
}

} // namespace

class tst_OrraMessageBox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void question_data();
    void question();
    void information();
    void warningWithHelpAndDefault();
    void responder_data();
    void responder();
};

void tst_OrraMessageBox::initTestCase() {
    // With this variable set, the boxes would be answered without a window. findChild and the
    // top-level scan would then never see a box, and the polling would never stop.
    QVERIFY2(!qEnvironmentVariableIsSet("VANTIX_TEST_MESSAGEBOX_ANSWERS"), "these boxes must be real windows");
}

void tst_OrraMessageBox::question_data() {
    // The row's button is held as an int and turned back into a StandardButton in question(). The
    // two rows show that the returned answer follows the click rather than a fixed default.
    QTest::addColumn<int>("clickedValue");
    QTest::newRow("yes") << int(QMessageBox::Yes);
    QTest::newRow("no") << int(QMessageBox::No);
}

void tst_OrraMessageBox::question() {
    QFETCH(int, clickedValue);
    const auto clicked = QMessageBox::StandardButton(clickedValue);

    // The box is parented to this exposed top-level window, which is what lets the checks below
    // expect Qt::WindowModal.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Top-level window"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool inspected = false;
    // findChild works because the box is created as a child of the parent passed to question.
    answerWhenShown([&window] { return window.findChild<QMessageBox*>(); }, clicked,
                    [&](QMessageBox* box) {
                        inspected = true;
                        QCOMPARE(box->parentWidget(), &window);
                        QCOMPARE(box->windowTitle(), QStringLiteral("Crash"));
                        QCOMPARE(box->text(), QStringLiteral("Report it?\nPlease."));
                        // A question has no icon, only the Yes and No buttons, and no context-help
                        // hint in its title bar.
                        QCOMPARE(box->icon(), QMessageBox::NoIcon);
                        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                        QCOMPARE(box->windowModality(), Qt::WindowModal);
                        QVERIFY(!box->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
                    });

    // This call blocks until the timer set up above clicks the button.
    const QMessageBox::StandardButton answer =
        OrraMessageBox::question(&window, QStringLiteral("Crash"), QStringLiteral("Report it?\nPlease."));
    QVERIFY(inspected);
    QCOMPARE(answer, clicked);
    // Once answered, the box is no longer a child of the window.
    QVERIFY(!window.findChild<QMessageBox*>());
}

void tst_OrraMessageBox::information() {
    // With a null parent the box is a top-level widget, so it is searched among the top-level
    // widgets rather than with findChild.
    const auto topLevelBox = []() -> QMessageBox* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget))
                return box;
        }
        return nullptr;
    };
    bool inspected = false;
    answerWhenShown(topLevelBox, QMessageBox::Ok, [&](QMessageBox* box) {
        inspected = true;
        // Without a parent there is no window to be modal to, so the box is expected to be modal
        // to the whole application (isModal).
        QCOMPARE(box->parentWidget(), nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Vantix printer tool"));
        QCOMPARE(box->text(), QStringLiteral("Updated."));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box->isModal());
    });

    OrraMessageBox::information(nullptr, QStringLiteral("Vantix printer tool"), QStringLiteral("Updated."));
    QVERIFY(inspected);
}

void tst_OrraMessageBox::warningWithHelpAndDefault() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool inspected = false;
    answerWhenShown([&window] { return window.findChild<QMessageBox*>(); }, QMessageBox::Help,
                    [&](QMessageBox* box) {
                        inspected = true;
                        QCOMPARE(box->icon(), QMessageBox::Warning);
                        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Help);
                        // defaultButton() returns a QPushButton* and button() returns a
                        // QAbstractButton*; the cast gives QCOMPARE one pointer type.
                        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
                        QCOMPARE(box->windowModality(), Qt::WindowModal);
                        QVERIFY(!box->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
                    });
    const QMessageBox::StandardButton answer =
        OrraMessageBox::warning(&window, QStringLiteral("Setup"), QStringLiteral("Leave?"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Help, QMessageBox::Yes);
    QVERIFY(inspected);
    // Help closes the box like any other button, and warning returns it as the answer.
    QCOMPARE(answer, QMessageBox::Help);
}

// Each kind as the seam sees it, and what the caller gets for the responder's answer: the answer itself
// when it is one of the box's buttons, else the cautious one.
void tst_OrraMessageBox::responder_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<bool>("windowModal");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("expected");

    // A defaultButton of 0 is NoButton, meaning the call named no default. A given of 0 means the
    // responder answered with no button at all.
    const int ok = QMessageBox::Ok, yes = QMessageBox::Yes, no = QMessageBox::No, help = QMessageBox::Help;
    // Information is the one kind that is not window-modal, even though a parent is passed here.
    QTest::newRow("information") << "information" << int(QMessageBox::Information) << ok << 0 << false << ok << ok;
    QTest::newRow("notice") << "notice" << int(QMessageBox::NoIcon) << ok << 0 << true << ok << ok;
    QTest::newRow("critical") << "critical" << int(QMessageBox::Critical) << ok << 0 << true << ok << ok;
    QTest::newRow("question yes") << "question" << int(QMessageBox::NoIcon) << (yes | no) << 0 << true << yes << yes;
    // NoButton is not one of Yes and No, so the caller gets No, the cautious answer.
    QTest::newRow("question, no answer") << "question" << int(QMessageBox::NoIcon) << (yes | no) << 0 << true << 0
                                         << no;
    QTest::newRow("warning help") << "warning" << int(QMessageBox::Warning) << (yes | no | help) << yes << true << help
                                  << help;
    // The "warning ok" kind calls warning without buttons, so the box has only Ok. The responder's
    // No is not among them and is replaced by Ok.
    QTest::newRow("warning ok, wrong answer")
        << "warning ok" << int(QMessageBox::Warning) << ok << 0 << true << no << ok;
}

void tst_OrraMessageBox::responder() {
    QFETCH(QString, kind);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(bool, windowModal);
    QFETCH(int, given);
    QFETCH(int, expected);

    QWidget window;
    QList<OrraMessageBox::Shown> shown;
    // The responder captures shown and given by reference, so it must be removed, as done below,
    // before this function returns.
    OrraMessageBox::setResponder([&](const OrraMessageBox::Shown& box) {
        shown.append(box);
        return QMessageBox::StandardButton(given);
    });
    const QString title = QStringLiteral("Title"), text = QStringLiteral("Text");
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // information, notice and critical return nothing, so answer is set to Ok by hand to let every
    // row end with the same comparison.
    if (kind == "information") {
        OrraMessageBox::information(&window, title, text);
        answer = QMessageBox::Ok;
    } else if (kind == "notice") {
        OrraMessageBox::notice(&window, title, text);
        answer = QMessageBox::Ok;
    } else if (kind == "critical") {
        OrraMessageBox::critical(&window, title, text);
        answer = QMessageBox::Ok;
    } else if (kind == "question") {
        answer = OrraMessageBox::question(&window, title, text);
    } else if (kind == "warning") {
        answer = OrraMessageBox::warning(&window, title, text, QMessageBox::StandardButtons(buttons),
                                         QMessageBox::StandardButton(defaultButton));
    } else {
        answer = OrraMessageBox::warning(&window, title, text);
    }
    // Clearing the responder here keeps it from answering boxes in later rows or tests.
    OrraMessageBox::setResponder(nullptr);
    QVERIFY(!OrraMessageBox::hasResponder());

    QCOMPARE(shown.size(), 1);
    QCOMPARE(int(shown[0].icon), icon);
    QCOMPARE(shown[0].title, title);
    QCOMPARE(shown[0].text, text);
    QCOMPARE(int(shown[0].buttons), buttons);
    QCOMPARE(int(shown[0].defaultButton), defaultButton);
    QCOMPARE(shown[0].windowModal, windowModal);
    QCOMPARE(shown[0].parent.data(), &window);
    QCOMPARE(int(answer), expected);
    // When the responder answers, no real box is ever made on the window.
    QVERIFY(!window.findChild<QMessageBox*>());
}

QTEST_MAIN(tst_OrraMessageBox)
#include "tst_OrraMessageBox.moc"
