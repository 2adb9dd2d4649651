// Closing the main window decided without a window: the question, from what the printers are doing, and where
// the window goes after it.
#include "shell/OrraClosePolicy.h"

#include <QtTest>

// Registers the activity list with the meta-type system so that addColumn and QFETCH can carry it
// as a column.
Q_DECLARE_METATYPE(QList<OrraClosePolicy::Activity>)

class tst_OrraClosePolicy : public QObject {
    Q_OBJECT

private slots:
    // The two-flag onClose asks only when a bridge runs and quitting has not been confirmed; the
    // other rows close straight away.
    void onClose_data() {
        QTest::addColumn<bool>("bridging");
        QTest::addColumn<bool>("quitConfirmed");
        QTest::addColumn<int>("action");
        QTest::newRow("no bridge") << false << false << int(OrraClosePolicy::Close);
        QTest::newRow("bridge") << true << false << int(OrraClosePolicy::Ask);
        QTest::newRow("bridge, quit confirmed") << true << true << int(OrraClosePolicy::Close);
    }
    void onClose() {
        QFETCH(bool, bridging);
        QFETCH(bool, quitConfirmed);
        QFETCH(int, action);
        // The enum values are compared as int because the columns are declared as int.
        QCOMPARE(int(OrraClosePolicy::onClose(bridging, quitConfirmed)), action);
    }

    // Keeping the program running hides the window only when a tray exists; choosing to quit quits
    // with or without a tray.
    void afterAnswer_data() {
        QTest::addColumn<bool>("keepRunning");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("result");
        QTest::newRow("keep, tray") << true << true << int(OrraClosePolicy::Hide);
        // Hidden with no tray icon, nothing could bring the window back.
        QTest::newRow("keep, no tray") << true << false << int(OrraClosePolicy::Minimise);
        QTest::newRow("quit, tray") << false << true << int(OrraClosePolicy::Quit);
        QTest::newRow("quit, no tray") << false << false << int(OrraClosePolicy::Quit);
    }
    void afterAnswer() {
        QFETCH(bool, keepRunning);
        QFETCH(bool, tray);
        QFETCH(int, result);
        QCOMPARE(int(OrraClosePolicy::afterAnswer(keepRunning, tray)), result);
    }

    // What the printers are doing decides the question, and names them and their work.
    void withWork_data() {
        using P = OrraClosePolicy;
        // Each row gives the bridge flag, whether a tray exists and a list of activities, and
        // expects both the kind of question and its exact text.
        QTest::addColumn<bool>("bridging");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QList<P::Activity>>("activities");
        QTest::addColumn<int>("question");
        QTest::addColumn<QString>("text");
        // Each activity is a printer name, a kind and a file name; an empty file name makes an
        // upload read as sending a file, as the nameless-upload row shows.
        const P::Activity upload{"Vantix A", P::Uploading, "cube.gcode"};
        const P::Activity flash{"Vantix B", P::Flashing, QString()};
        const P::Activity printingA{"Vantix A", P::Printing, "vase.gcode"};
        const P::Activity printingB{"Vantix B", P::Printing, QString()};
        const QString bridgeText = "Do you want the Vantix printer utility to keep running in the background and keep "
                                   "your Vantix connected to the store?";
        const QString quitAnyway = "\nDo you want to quit anyway?";
        // With no activities, the question depends on the bridge alone: none without it,
        // KeepBridging with it.
        QTest::newRow("idle, no bridge") << false << true << QList<P::Activity>{} << int(P::NoQuestion) << QString();
        QTest::newRow("idle, bridge") << true << true << QList<P::Activity>{} << int(P::KeepBridging) << bridgeText;
        // A single upload is named in one sentence, with its file in quotes and the printer's
        // name, followed by the quit-anyway line.
        QTest::newRow("upload") << false << true << QList<P::Activity>{upload} << int(P::BreakOffWork)
                                << "Quitting now breaks off sending \"cube.gcode\" to Vantix A." + quitAnyway;
        // Flashing also counts as work to break off and outranks the bridge question. In the next
        // row, several items become a dash list with the upload before the flash, and the print in
        // the same list is left out of the text.
        QTest::newRow("flash") << true << true << QList<P::Activity>{flash} << int(P::BreakOffWork)
                               << "Quitting now breaks off updating the firmware of Vantix B." + quitAnyway;
        // An upload outweighs a print elsewhere: quitting would break it off whatever the answer about the print.
        QTest::newRow("upload beside a flash and a print")
            << true << true << QList<P::Activity>{printingB, upload, flash} << int(P::BreakOffWork)
            << "Quitting now breaks off:\n- sending \"cube.gcode\" to Vantix A\n- updating the firmware of Vantix B" +
                   quitAnyway;
        QTest::newRow("upload of a file without a name")
            << false << true << QList<P::Activity>{{"Vantix A", P::Uploading, QString()}} << int(P::BreakOffWork)
            << "Quitting now breaks off sending a file to Vantix A." + quitAnyway;
        // The printing rows share this sentence: with a bridge it gains a clause about the store
        // connection before the question mark, and two printers are joined with "and" and take
        // "are".
        const QString keepRunning = "Do you want the Vantix printer utility to keep running in the background, in the "
                                    "notification area, so that you are told when the print ends";
        QTest::newRow("printing, tray") << false << true << QList<P::Activity>{printingA} << int(P::KeepWatching)
                                        << "Vantix A is printing.\n" + keepRunning + "?";
        QTest::newRow("two printing, tray, bridge")
            << true << true << QList<P::Activity>{printingA, printingB} << int(P::KeepWatching)
            << "Vantix A and Vantix B are printing.\n" + keepRunning + " and your Vantix stays connected to the store?";
        // Without a notification area the owner is told, not left with a window that vanished.
        QTest::newRow("printing, no tray")
            << true << false << QList<P::Activity>{printingA} << int(P::KeepWatching)
            << "Vantix A is printing.\nThis desktop has no notification area, so the Vantix printer utility cannot "
               "run hidden in the background. Do you want to keep it running minimised, so that you are told when "
               "the print ends?";
    }
    void withWork() {
        QFETCH(bool, bridging);
        QFETCH(bool, tray);
        QFETCH(QList<OrraClosePolicy::Activity>, activities);
        QFETCH(int, question);
        QFETCH(QString, text);
        // quitConfirmed is not set for the first call and is set to true only before the second.
        OrraClosePolicy::Situation situation;
        situation.bridging = bridging;
        situation.trayAvailable = tray;
        situation.activities = activities;
        // The decision carries the kind of question, its text, and whether No is the default
        // answer.
        const OrraClosePolicy::Decision decision = OrraClosePolicy::onClose(situation);
        QCOMPARE(int(decision.question), question);
        QCOMPARE(decision.text, text);
        // Only a question whose Yes breaks work off is No by default.
        QCOMPARE(decision.noByDefault, question == OrraClosePolicy::BreakOffWork);
        // Once quitting was confirmed, nothing more is asked.
        situation.quitConfirmed = true;
        QCOMPARE(int(OrraClosePolicy::onClose(situation).question), int(OrraClosePolicy::NoQuestion));
    }

    // Each state in the first list must count as printing, including paused, unpaused and out of
    // filament; each failure message is the state's number, so a failing state can be told apart.
    void printingStates() {
        for (OrraDevice::State state :
             {OrraDevice::JobQueued, OrraDevice::PreparingBuild, OrraDevice::Building, OrraDevice::Pausing,
              OrraDevice::Paused, OrraDevice::Unpaused, OrraDevice::OutOfFilament})
            QVERIFY2(OrraClosePolicy::printing(state), qPrintable(QString::number(state)));
        // Receiving a file is the upload's own part; homing and loading end with nothing left to notice.
        for (OrraDevice::State state : {OrraDevice::Unknown, OrraDevice::Disconnected, OrraDevice::Idle,
                                        OrraDevice::FileRx, OrraDevice::HomingInit, OrraDevice::LoadHeating})
            QVERIFY2(!OrraClosePolicy::printing(state), qPrintable(QString::number(state)));
    }

    // Yes to breaking off quits and No stays; for the two keep-running questions Yes hides or
    // minimises depending on the tray, and No quits.
    void afterQuestion_data() {
        using P = OrraClosePolicy;
        QTest::addColumn<int>("question");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("result");
        QTest::newRow("break off: yes") << int(P::BreakOffWork) << true << true << int(P::Quit);
        QTest::newRow("break off: no") << int(P::BreakOffWork) << false << true << int(P::Stay);
        QTest::newRow("watch: yes, tray") << int(P::KeepWatching) << true << true << int(P::Hide);
        QTest::newRow("watch: yes, no tray") << int(P::KeepWatching) << true << false << int(P::Minimise);
        QTest::newRow("watch: no") << int(P::KeepWatching) << false << true << int(P::Quit);
        QTest::newRow("bridge: yes, no tray") << int(P::KeepBridging) << true << false << int(P::Minimise);
        QTest::newRow("bridge: no") << int(P::KeepBridging) << false << false << int(P::Quit);
    }
    void afterQuestion() {
        QFETCH(int, question);
        QFETCH(bool, yes);
        QFETCH(bool, tray);
        QFETCH(int, result);
        // The question arrives as an int and is cast back to Question for the three-argument
        // afterAnswer.
        QCOMPARE(int(OrraClosePolicy::afterAnswer(OrraClosePolicy::Question(question), yes, tray)), result);
    }
};

QTEST_GUILESS_MAIN(tst_OrraClosePolicy)
#include "tst_OrraClosePolicy.moc"
