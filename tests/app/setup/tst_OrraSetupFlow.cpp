// The setup wizard's decisions without a window: page order, set-up progress, Wi-Fi joins and store checks.
#include "setup/OrraSetupFlow.h"

#include <QTest>

using Flow = OrraSetupFlow;
// Registers the flow's enums with Qt's meta-type system, which QTest::addColumn and QFETCH need to
// carry them in the rows of nextAction_data.
Q_DECLARE_METATYPE(Flow::NextAction)
Q_DECLARE_METATYPE(Flow::Page)
Q_DECLARE_METATYPE(Flow::FirmwareSubpage)
Q_DECLARE_METATYPE(Flow::StoreSubpage)

namespace {

// A flow whose printer is flashed and back, as the Wi-Fi step finds it.
Flow onWifiStep() {
    Flow flow;
    flow.flashStarted();
    flow.flashSucceeded();
    // With the state at Flashed, the printer coming back makes the flow ask for the head to be
    // raised, and headRaised then sets FirmwareDone: the state every Wi-Fi test starts from.
    flow.deviceConnectionChanged(true, true);
    flow.headRaised();
    flow.wifiPageEntered();
    return flow;
}

// Three status answers without a network: one join attempt that ends in failure.
Flow::WifiAction failOneJoin(Flow& flow) {
    // joinStarted counts as the first query, so the loop's WifiQueriesPerJoin failed answers
    // overrun the join by one and end it.
    flow.joinStarted();
    Flow::WifiAction last = Flow::WifiAction::Nothing;
    // Only the last answer is returned, since the earlier ones are QueryAgain: ReportFailure for a
    // first or second failed join, MoveOn for the third.
    for (int query = 0; query < Flow::WifiQueriesPerJoin; ++query)
        last = flow.wifiStatusReceived(false);
    return last;
}

} // namespace

// Each test builds its flows from scratch or through onWifiStep, so no state carries over between
// tests.
class tst_OrraSetupFlow : public QObject {
    Q_OBJECT
private slots:
    void nextAction_data();
    void nextAction();
    void usbChoiceSkipsQuestionAndRelaunchesForBridge();
    void firmwareStepThroughFlash();
    void closingIsRefusedOnlyWhileFlashing();
    void dfuListingsNeverMoveTheFlashOrAHiddenPage();
    void firmwareModeOnlyFromTheShownFirmwareStep();
    void joinNeedsThreeQueriesAndThirdFailureMovesOn();
    void joinSucceedingResetsRetriesAndChecksStore();
    void printerGoneEndsJoinWithoutCountingAFailure();
    void storeChecksStopAfterFiveRechecks();
    void storeAnswerForAnAbandonedNetworkIsIgnored();
    void enteringWifiPageClearsUsbChoiceAndKeepsProgress();
    void storeTexts();
};

void tst_OrraSetupFlow::nextAction_data() {
    QTest::addColumn<Flow::Page>("page");
    QTest::addColumn<int>("picture");
    QTest::addColumn<Flow::FirmwareSubpage>("firmware");
    QTest::addColumn<Flow::StoreSubpage>("store");
    QTest::addColumn<Flow::NextAction>("expected");

    // Picture indices 0 and 2 stay on the connect page and 3 leaves it, so the connect step shows
    // four pictures, numbered 0 to 3.
    QTest::newRow("first picture") << Flow::ConnectPage << 0 << Flow::NotConnectedSubpage << Flow::LoginSubpage
                                   << Flow::NextAction::NextPicture;
    QTest::newRow("third picture") << Flow::ConnectPage << 2 << Flow::NotConnectedSubpage << Flow::LoginSubpage
                                   << Flow::NextAction::NextPicture;
    QTest::newRow("last picture") << Flow::ConnectPage << 3 << Flow::NotConnectedSubpage << Flow::LoginSubpage
                                  << Flow::NextAction::AdvancePage;
    // On the firmware page only the subpage decides: the prompt fetches the image, while uploading
    // and not-connected leave Next with nothing to do.
    QTest::newRow("install prompt") << Flow::FirmwarePage << 3 << Flow::PromptSubpage << Flow::LoginSubpage
                                    << Flow::NextAction::FetchFirmware;
    QTest::newRow("uploading") << Flow::FirmwarePage << 3 << Flow::UploadingSubpage << Flow::LoginSubpage
                               << Flow::NextAction::Nothing;
    QTest::newRow("not connected") << Flow::FirmwarePage << 3 << Flow::NotConnectedSubpage << Flow::LoginSubpage
                                   << Flow::NextAction::Nothing;
    QTest::newRow("login") << Flow::StorePage << 3 << Flow::UploadedSubpage << Flow::LoginSubpage
                           << Flow::NextAction::LogIn;
    QTest::newRow("printer name") << Flow::StorePage << 3 << Flow::UploadedSubpage << Flow::PrinterSubpage
                                  << Flow::NextAction::RegisterPrinter;
    // A fresh flow has neither reached the store nor chosen USB, so Next on the Wi-Fi page asks
    // whether to go on over USB.
    QTest::newRow("wifi without store") << Flow::WifiPage << 3 << Flow::UploadedSubpage << Flow::PrinterSubpage
                                        << Flow::NextAction::AskContinueOverUsb;
    QTest::newRow("end") << Flow::EndPage << 3 << Flow::UploadedSubpage << Flow::PrinterSubpage
                         << Flow::NextAction::Finish;
}

void tst_OrraSetupFlow::nextAction() {
    QFETCH(Flow::Page, page);
    QFETCH(int, picture);
    QFETCH(Flow::FirmwareSubpage, firmware);
    QFETCH(Flow::StoreSubpage, store);
    QFETCH(Flow::NextAction, expected);
    // Each row uses a new Flow, so the result depends only on the row's arguments and the flow's
    // initial state.
    QCOMPARE(Flow().nextAction(page, picture, firmware, store), expected);
}

void tst_OrraSetupFlow::usbChoiceSkipsQuestionAndRelaunchesForBridge() {
    Flow flow = onWifiStep();
    QVERIFY(flow.relaunchArguments().isEmpty());
    // Choosing USB turns Next on the Wi-Fi page into AdvancePage and gives relaunch arguments; the
    // true flag appends "--devws" after "--setup-bridge".
    flow.continueOverUsb();
    QCOMPARE(flow.nextAction(Flow::WifiPage, 3, Flow::UploadedSubpage, Flow::LoginSubpage),
             Flow::NextAction::AdvancePage);
    QCOMPARE(flow.relaunchArguments(), QStringList{"--setup-bridge"});
    QCOMPARE(flow.relaunchArguments(true), (QStringList{"--setup-bridge", "--devws"}));

    // A printer that reached the store needs no question and no bridge.
    Flow online = onWifiStep();
    // A positive status sets CheckingStore, and a positive store answer then sets StoreConnected,
    // which needs no bridge arguments.
    online.wifiStatusReceived(true);
    online.storeConnectionReceived(true);
    QCOMPARE(online.setupState(), Flow::StoreConnected);
    QCOMPARE(online.nextAction(Flow::WifiPage, 3, Flow::UploadedSubpage, Flow::LoginSubpage),
             Flow::NextAction::AdvancePage);
    QVERIFY(online.relaunchArguments(true).isEmpty());
}

void tst_OrraSetupFlow::firmwareStepThroughFlash() {
    Flow flow;
    QCOMPARE(flow.deviceConnectionChanged(true, true), Flow::ConnectionAction::ShowConnected);
    QCOMPARE(flow.deviceConnectionChanged(false, true), Flow::ConnectionAction::ListDfuLater);
    // Exactly one listed device gives the prompt; the fresh flow below shows that zero or two give
    // NotConnectedSubpage.
    QCOMPARE(flow.pageForDfuListing(1), Flow::PromptSubpage);
    // Set-up is still idle while the image is asked for and fetched: a printer coming or going then
    // changes nothing.
    QCOMPARE(flow.deviceConnectionChanged(true, true, true), Flow::ConnectionAction::Nothing);
    QCOMPARE(flow.deviceConnectionChanged(false, true, true), Flow::ConnectionAction::Nothing);
    QCOMPARE(flow.setupState(), Flow::Idle);

    flow.flashStarted();
    QCOMPARE(flow.setupState(), Flow::Flashing);
    flow.flashFailed();
    QCOMPARE(flow.setupState(), Flow::Idle);

    flow.flashStarted();
    flow.flashSucceeded();
    QCOMPARE(flow.setupState(), Flow::Flashed);
    // The printer resets out of firmware-update mode: gone first, then back in its normal mode.
    QCOMPARE(flow.deviceConnectionChanged(false, true), Flow::ConnectionAction::Nothing);
    QCOMPARE(flow.deviceConnectionChanged(true, true), Flow::ConnectionAction::RaiseHead);
    QCOMPARE(flow.setupState(), Flow::RaisingHead);
    // Another notice while the head moves must neither restart nor redo the move.
    QCOMPARE(flow.deviceConnectionChanged(true, true), Flow::ConnectionAction::Nothing);
    flow.headRaised();
    QCOMPARE(flow.setupState(), Flow::FirmwareDone);
}

void tst_OrraSetupFlow::closingIsRefusedOnlyWhileFlashing() {
    Flow flow;
    // On the firmware page an idle flow asks before closing; the end page closes without asking.
    QCOMPARE(flow.closeAction(Flow::FirmwarePage), Flow::CloseAction::Confirm);
    QCOMPARE(flow.closeAction(Flow::EndPage), Flow::CloseAction::Close);
    flow.flashStarted();
    // Only Flashing refuses; success returns closeAction to Confirm, as the last check shows.
    QCOMPARE(flow.closeAction(Flow::FirmwarePage), Flow::CloseAction::RefuseWhileFlashing);
    QVERIFY(!Flow::flashingCloseRefusal().isEmpty());
    flow.flashSucceeded();
    QCOMPARE(flow.closeAction(Flow::FirmwarePage), Flow::CloseAction::Confirm);
}

void tst_OrraSetupFlow::dfuListingsNeverMoveTheFlashOrAHiddenPage() {
    Flow flow;
    QVERIFY(flow.acceptsDfuListing(true, Flow::NotConnectedSubpage));
    QVERIFY(flow.acceptsDfuListing(true, Flow::ConnectedSubpage));
    QVERIFY(flow.acceptsDfuListing(true, Flow::PromptSubpage));
    // Fetching the image: still Idle, but the page belongs to the download now.
    QVERIFY(!flow.acceptsDfuListing(true, Flow::UploadingSubpage));
    QVERIFY(!flow.acceptsDfuListing(true, Flow::DownloadErrorSubpage));
    // A false first argument rejects the listing even on the not-connected subpage.
    QVERIFY(!flow.acceptsDfuListing(false, Flow::NotConnectedSubpage));

    // During the flash and after it, the poll that was already on its way must change nothing.
    flow.flashStarted();
    QVERIFY(!flow.acceptsDfuListing(true, Flow::NotConnectedSubpage));
    QVERIFY(!flow.acceptsDfuListing(true, Flow::UploadingSubpage));
    QCOMPARE(flow.setupState(), Flow::Flashing);
    flow.flashSucceeded();
    QVERIFY(!flow.acceptsDfuListing(true, Flow::UploadedSubpage));
    QVERIFY(!flow.acceptsDfuListing(true, Flow::NotConnectedSubpage));
    QCOMPARE(flow.setupState(), Flow::Flashed);

    Flow fresh;
    QCOMPARE(fresh.pageForDfuListing(0), Flow::NotConnectedSubpage);
    QCOMPARE(fresh.pageForDfuListing(2), Flow::NotConnectedSubpage);
}

void tst_OrraSetupFlow::firmwareModeOnlyFromTheShownFirmwareStep() {
    Flow flow;
    // Both arguments must be true, and the state must not yet be FirmwareDone, as the flow from
    // onWifiStep below is refused.
    QVERIFY(flow.mayEnterDfu(true, true));
    QVERIFY(!flow.mayEnterDfu(true, false));
    // The owner is on another step: a printer coming and going there stays in its normal mode.
    QVERIFY(!flow.mayEnterDfu(false, true));
    // With the second argument false, neither arrival nor departure of a printer gives an action.
    QCOMPARE(flow.deviceConnectionChanged(true, false), Flow::ConnectionAction::Nothing);
    QCOMPARE(flow.deviceConnectionChanged(false, false), Flow::ConnectionAction::Nothing);

    Flow done = onWifiStep();
    QVERIFY(!done.mayEnterDfu(true, true));
    QCOMPARE(done.deviceConnectionChanged(true, true), Flow::ConnectionAction::Nothing);
}

void tst_OrraSetupFlow::joinNeedsThreeQueriesAndThirdFailureMovesOn() {
    Flow flow = onWifiStep();
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::Nothing); // no join asked for yet

    flow.joinStarted();
    QCOMPARE(flow.setupState(), Flow::Joining);
    // joinStarted counts as the first query, so three answers are possible before the count
    // reaches WifiQueriesPerJoin.
    QCOMPARE(flow.wifiRetries(), 1);
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::QueryAgain);
    QCOMPARE(flow.wifiRetries(), 2);
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::QueryAgain);
    QCOMPARE(flow.wifiRetries(), 3);
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::ReportFailure);
    // A failed join clears the retries, adds one failure and returns the state to FirmwareDone, so
    // a new join can start.
    QCOMPARE(flow.wifiRetries(), 0);
    QCOMPARE(flow.wifiFailures(), 1);
    QCOMPARE(flow.setupState(), Flow::FirmwareDone);

    QCOMPARE(failOneJoin(flow), Flow::WifiAction::ReportFailure);
    QCOMPARE(flow.wifiFailures(), 2);
    // The third failed join returns MoveOn and resets the failure count to 0, so a later join gets
    // three more attempts.
    QCOMPARE(failOneJoin(flow), Flow::WifiAction::MoveOn);
    QCOMPARE(flow.wifiFailures(), 0);
    // Moving on neither reaches the store nor chooses USB, so Next still asks about USB.
    QCOMPARE(flow.nextAction(Flow::WifiPage, 3, Flow::UploadedSubpage, Flow::LoginSubpage),
             Flow::NextAction::AskContinueOverUsb);
}

void tst_OrraSetupFlow::printerGoneEndsJoinWithoutCountingAFailure() {
    Flow flow = onWifiStep();
    QCOMPARE(flow.printerGone(), Flow::WifiAction::Nothing); // no join awaited
    QCOMPARE(failOneJoin(flow), Flow::WifiAction::ReportFailure);
    flow.joinStarted();
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::QueryAgain);
    // Losing the printer mid-join ends it like a failure would, clearing retries and returning to
    // FirmwareDone, but the count stays at 1, the failure from failOneJoin.
    QCOMPARE(flow.printerGone(), Flow::WifiAction::ReportLost);
    QCOMPARE(flow.setupState(), Flow::FirmwareDone);
    QCOMPARE(flow.wifiRetries(), 0);
    QCOMPARE(flow.wifiFailures(), 1);
    // Said once: a late answer or the next look has nothing to add.
    QCOMPARE(flow.printerGone(), Flow::WifiAction::Nothing);
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::Nothing);
}

void tst_OrraSetupFlow::joinSucceedingResetsRetriesAndChecksStore() {
    Flow flow = onWifiStep();
    flow.joinStarted();
    QCOMPARE(flow.wifiStatusReceived(false), Flow::WifiAction::QueryAgain);
    // A positive answer in the middle of a join stops the queries, clears the retries and starts
    // the store checks.
    QCOMPARE(flow.wifiStatusReceived(true), Flow::WifiAction::CheckStore);
    QCOMPARE(flow.wifiRetries(), 0);
    QCOMPARE(flow.setupState(), Flow::CheckingStore);
    // Further status answers (the page refreshes them) start no second round of checks.
    QCOMPARE(flow.wifiStatusReceived(true), Flow::WifiAction::Nothing);

    // A printer already on a network when the page opens is checked at once.
    Flow already = onWifiStep();
    QCOMPARE(already.wifiStatusReceived(true), Flow::WifiAction::CheckStore);
}

void tst_OrraSetupFlow::storeChecksStopAfterFiveRechecks() {
    Flow flow = onWifiStep();
    flow.wifiStatusReceived(true);
    int rechecks = 0;
    Flow::StoreCheckAction action;
    // The loop counts CheckAgain answers; the cap of 10 makes an endless recheck fail the test
    // instead of hanging it.
    while ((action = flow.storeConnectionReceived(false)) == Flow::StoreCheckAction::CheckAgain) {
        ++rechecks;
        QVERIFY2(rechecks <= 10, "the checks never end");
    }
    // After StoreRechecks answers of CheckAgain the next failed answer gives up, leaving the Wi-Fi
    // page's Next to ask about USB.
    QCOMPARE(rechecks, Flow::StoreRechecks);
    QCOMPARE(action, Flow::StoreCheckAction::GiveUp);
    QCOMPARE(flow.nextAction(Flow::WifiPage, 3, Flow::UploadedSubpage, Flow::LoginSubpage),
             Flow::NextAction::AskContinueOverUsb);

    Flow late = onWifiStep();
    late.wifiStatusReceived(true);
    // These StoreRechecks failed answers use every recheck, yet a positive answer at the last
    // allowed check still connects.
    for (int i = 0; i < Flow::StoreRechecks; ++i)
        late.storeConnectionReceived(false);
    QCOMPARE(late.storeConnectionReceived(true), Flow::StoreCheckAction::Connected);
    QCOMPARE(late.setupState(), Flow::StoreConnected);
}

void tst_OrraSetupFlow::storeAnswerForAnAbandonedNetworkIsIgnored() {
    Flow flow = onWifiStep();
    flow.wifiStatusReceived(true);
    flow.joinStarted(); // the owner picks another network while the check runs
    // After joinStarted the state is Joining, so a store answer meant for the earlier network
    // changes nothing.
    QCOMPARE(flow.storeConnectionReceived(true), Flow::StoreCheckAction::Nothing);
    QCOMPARE(flow.setupState(), Flow::Joining);
}

void tst_OrraSetupFlow::enteringWifiPageClearsUsbChoiceAndKeepsProgress() {
    Flow early;
    early.wifiPageEntered(); // firmware step skipped by going back and forth: counts as done
    QCOMPARE(early.setupState(), Flow::FirmwareDone);

    Flow flow = onWifiStep();
    flow.wifiStatusReceived(true);
    flow.storeConnectionReceived(true);
    flow.continueOverUsb();
    flow.wifiPageEntered();
    // Re-entering the Wi-Fi page drops the USB choice but does not move StoreConnected back.
    QVERIFY(!flow.usbBridge());
    QCOMPARE(flow.setupState(), Flow::StoreConnected);
}

void tst_OrraSetupFlow::storeTexts() {
    // Either empty field gives the same message; only both filled gives an empty text.
    QCOMPARE(Flow::signInProblem("", "secret"), QString("Please enter e-mail and password"));
    QCOMPARE(Flow::signInProblem("a@b.c", ""), QString("Please enter e-mail and password"));
    // An empty result means the sign-in may be sent.
    QVERIFY(Flow::signInProblem("a@b.c", "secret").isEmpty());

    QVERIFY(Flow::loginErrorText(OrraWebNoError).isEmpty());
    QCOMPARE(Flow::loginErrorText(OrraWebUnreachable), QString("Cannot reach the server. Please check you internet connection."));
    QCOMPARE(Flow::loginErrorText(OrraWebNotAuthorised), QString("Wrong e-mail or password."));
    QCOMPARE(Flow::loginErrorText(OrraWebFailure),
             QString("Something went wrong. Please try again or contact us for assistance."));

    // Registration is skipped only when the printer's id is in the account's list and the query
    // succeeded.
    QCOMPARE(Flow::printersAction(OrraWebNoError, {"AA", "0042A1"}, "0042A1"), Flow::PrintersAction::SkipRegistration);
    QCOMPARE(Flow::printersAction(OrraWebNoError, {"AA"}, "0042A1"), Flow::PrintersAction::AskPrinterName);
    // An empty id does not match an empty entry in the list, so the name is still asked for.
    QCOMPARE(Flow::printersAction(OrraWebNoError, {""}, ""), Flow::PrintersAction::AskPrinterName);
    // An error wins over a match: a listed printer with a rejected sign-in shows the login error.
    QCOMPARE(Flow::printersAction(OrraWebNotAuthorised, {"0042A1"}, "0042A1"), Flow::PrintersAction::ShowLoginError);

    QCOMPARE(Flow::printerNameProblem(""), QString("Please enter a name for your Vantix"));
    QVERIFY(Flow::registrationErrorText(OrraWebNoError).isEmpty());
    QVERIFY(Flow::registrationErrorText(OrraWebPrinterLinkedElsewhere).startsWith("It looks like this printer is linked to an other"));
    // An error without its own text falls back to the general retry message.
    QCOMPARE(Flow::registrationErrorText(OrraWebAlreadyRegistered),
             QString("Something went wrong. Please try again or contact us for assistance."));

    // Default counts give the not-attached text; one device in firmware-update mode gives the
    // driver text instead.
    const OrraDevice::AttachedCounts none;
    OrraDevice::AttachedCounts dfuOnly;
    dfuOnly.dfuDevices = 1;
    QVERIFY(Flow::notConnectedText(none).startsWith("It seems your printer is not attached"));
    QVERIFY(Flow::notConnectedText(dfuOnly).startsWith("Windows is configuring the driver"));
}

// Runs with a guiless Qt application, as the flow is tested without any window.
QTEST_GUILESS_MAIN(tst_OrraSetupFlow)
#include "tst_OrraSetupFlow.moc"
