// Tests of the program's message boxes as real windows.
// How each kind looks and behaves, and that the button clicked is the answer.
#include "shell/OrraMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace {

// Finds the box once its own event loop runs, hands it to inspect, and clicks the button.
void answerWhenShown(const std::function<QMessageBox*()>& find, QMessageBox::StandardButton button,
                     const std::function<void(QMessageBox*)>& inspect) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, find, button, inspect] {
        QMessageBox* box = find();
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        inspect(box);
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
};

void tst_OrraMessageBox::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsSet("VANTIX_TEST_MESSAGEBOX_ANSWERS"), "these boxes must be real windows");
}

void tst_OrraMessageBox::question_data() {
    QTest::addColumn<int>("clickedValue");
    QTest::newRow("yes") << int(QMessageBox::Yes);
    QTest::newRow("no") << int(QMessageBox::No);
}

void tst_OrraMessageBox::question() {
    QFETCH(int, clickedValue);
    const auto clicked = QMessageBox::StandardButton(clickedValue);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Top-level window"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool inspected = false;
    answerWhenShown([&window] { return window.findChild<QMessageBox*>(); }, clicked,
                    [&](QMessageBox* box) {
                        inspected = true;
                        QCOMPARE(box->parentWidget(), &window);
                        QCOMPARE(box->windowTitle(), QStringLiteral("Crash"));
                        QCOMPARE(box->text(), QStringLiteral("Report it?\nPlease."));
                        QCOMPARE(box->icon(), QMessageBox::NoIcon);
                        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                        QCOMPARE(box->windowModality(), Qt::WindowModal);
                        QVERIFY(!box->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
                    });

    const QMessageBox::StandardButton answer =
        OrraMessageBox::question(&window, QStringLiteral("Crash"), QStringLiteral("Report it?\nPlease."));
    QVERIFY(inspected);
    QCOMPARE(answer, clicked);
    QVERIFY(!window.findChild<QMessageBox*>());
}

void tst_OrraMessageBox::information() {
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

QTEST_MAIN(tst_OrraMessageBox)
#include "tst_OrraMessageBox.moc"
