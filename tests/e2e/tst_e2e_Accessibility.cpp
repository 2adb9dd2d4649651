// The real program as a screen reader meets it: its windows read over the desktop's accessibility bus (AT-SPI) and
// walked with the Tab key, under Xvfb with a stand-in printer and the stand-in store.
#include "AccessibilityBus.h"
#include "E2eSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const char kApplication[] = "Vantix printer tool";

// Roles of what an owner operates or reads a value from; each needs a name of its own.
const QSet<QString> kControlRoles{"push button",  "toggle button", "check box", "radio button", "combo box",
                                  "text",         "password text", "entry",     "spin button",  "slider",
                                  "progress bar", "table",         "list",      "tree table",   "page tab",
                                  "dial",         "menu item",     "link"};

bool insideComboBox(const QJsonObject& node) {
    return node["path"].toString().contains(QLatin1String("/combo box["));
}

bool isControl(const QJsonObject& node) {
    return kControlRoles.contains(node["role"].toString()) && !insideComboBox(node);
}

QString describe(const QJsonObject& node) {
    return QStringLiteral("%1 \"%2\" at %3 in \"%4\"")
        .arg(node["role"].toString(), node["name"].toString(), node["path"].toString(), node["window"].toString());
}

// What is wrong with the name of node (empty when nothing is): a name needs words, not a sign such as
// "‹" or "×", and no object replacement character (a picture read out as text).
QString nameProblem(const QJsonObject& node) {
    const QString name = node["name"].toString().trimmed();
    if (name.contains(QChar(0xFFFC)))
        return QStringLiteral("unreadable character in its name");
    if (!isControl(node))
        return {};
    if (name.isEmpty())
        return QStringLiteral("no name");
    if (name.count(QRegularExpression(QStringLiteral("\\p{L}"))) < 2)
        return QStringLiteral("a sign for a name");
    return {};
}

// A control that takes the keyboard but says it is a filler or a panel leaves a screen reader guessing.
QString roleProblem(const QJsonObject& node) {
    static const QSet<QString> alsoFocusable{"table cell", "list item", "label", "column header"};
    if (!node["focusable"].toBool() || insideComboBox(node))
        return {};
    const QString role = node["role"].toString();
    if (kControlRoles.contains(role) || alsoFocusable.contains(role))
        return {};
    return QStringLiteral("takes the focus as a \"%1\"").arg(role);
}

QJsonObject findNode(const QJsonArray& nodes, const QString& role, const QString& name) {
    for (const QJsonValue& value : nodes) {
        const QJsonObject node = value.toObject();
        if (node["role"].toString() == role && node["name"].toString() == name)
            return node;
    }
    return {};
}

// Whether b starts before a in reading order: on an earlier line, or on the same line further left.
bool readsBefore(const QJsonObject& b, const QJsonObject& a) {
    const QJsonArray boxA = a["box"].toArray();
    const QJsonArray boxB = b["box"].toArray();
    const int aTop = boxA[1].toInt(), aBottom = aTop + boxA[3].toInt();
    const int bTop = boxB[1].toInt(), bBottom = bTop + boxB[3].toInt();
    if (bBottom <= aTop)
        return true;
    if (bTop >= aBottom)
        return false;
    return boxB[0].toInt() + boxB[2].toInt() <= boxA[0].toInt();
}

} // namespace

class tst_e2e_Accessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void mainWindowAndDialogsHaveNamesAndTabOrder();
    void setupWizardHasNamesAndTabOrder();

private:
    bool startProgram(E2eSession& session, AccessibilityBus*& bus, const QStringList& arguments,
                      const QString& readyWidget, const QString& readyText);
    // Reads what shows now as view and records what a screen reader cannot name or place.
    void check(AccessibilityBus& bus, const QString& view, QJsonArray* nodes = nullptr);
    // Tabs around the window titled by the shown frame or dialog of role and records controls the
    // keyboard never reaches or reaches out of reading order.
    void walk(AccessibilityBus& bus, const QString& view, const QString& windowRole);
    void report();

    QStringList m_problems;
    QSet<QString> m_seen;
    int m_unnamed = 0;
    int m_controls = 0;
};

void tst_e2e_Accessibility::init() {
    m_problems.clear();
    m_seen.clear();
    m_unnamed = 0;
    m_controls = 0;
}

bool tst_e2e_Accessibility::startProgram(E2eSession& session, AccessibilityBus*& bus, const QStringList& arguments,
                                         const QString& readyWidget, const QString& readyText) {
    if (!session.startDisplay() || !session.startStore() || !session.startNetworkManager())
        return false;
    // No newer program on offer: its question would cover the window.
    session.store().post("/control/releases", QJsonObject{{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    bus = new AccessibilityBus(session.display());
    if (!bus->start() || !session.launch(arguments, bus->environment()))
        return false;
    if (!session.waitForText(readyWidget, readyText, 60000))
        return false;
    return bus->startLauncher();
}

void tst_e2e_Accessibility::check(AccessibilityBus& bus, const QString& view, QJsonArray* read) {
    QJsonArray nodes;
    QVERIFY2(bus.readTree(kApplication, &nodes), qPrintable(bus.lastError()));
    QVERIFY2(!nodes.isEmpty(), qPrintable(view + ": nothing showing"));
    for (const QJsonValue& value : qAsConst(nodes)) {
        const QJsonObject node = value.toObject();
        const QString key = node["window"].toString() + node["path"].toString() + node["name"].toString();
        if (m_seen.contains(key))
            continue;
        m_seen.insert(key);
        if (isControl(node))
            ++m_controls;
        for (const QString& problem : {nameProblem(node), roleProblem(node)}) {
            if (problem.isEmpty())
                continue;
            if (problem == QLatin1String("no name") || problem == QLatin1String("a sign for a name"))
                ++m_unnamed;
            m_problems << view + ": " + describe(node) + ": " + problem;
        }
    }
    if (read)
        *read = nodes;
}

void tst_e2e_Accessibility::walk(AccessibilityBus& bus, const QString& view, const QString& windowRole) {
    QJsonArray nodes;
    QVERIFY2(bus.readTree(kApplication, &nodes), qPrintable(bus.lastError()));
    QString title;
    for (const QJsonValue& value : qAsConst(nodes)) {
        if (value["path"].toString() == windowRole)
            title = value["window"].toString();
    }
    QVERIFY2(!title.isEmpty(), qPrintable(view + ": no " + windowRole + " showing"));
    QList<QJsonObject> controls;
    for (const QJsonValue& value : qAsConst(nodes)) {
        const QJsonObject node = value.toObject();
        if (node["window"].toString() == title && node["focusable"].toBool() && node["enabled"].toBool() &&
            isControl(node))
            controls << node;
    }
    QVERIFY2(!controls.isEmpty(), qPrintable(view + ": no control to reach"));

    // Twice round: the first lap may start anywhere, the second shows the whole cycle.
    QJsonArray focused;
    QVERIFY2(bus.walkTab(kApplication, title, controls.size() * 2 + 1, &focused), qPrintable(bus.lastError()));
    QList<QJsonObject> order; // each control in the order Tab first reached it
    for (const QJsonValue& value : qAsConst(focused)) {
        if (!value.isObject())
            continue;
        const QString path = value["path"].toString();
        for (const QJsonObject& control : qAsConst(controls)) {
            const QString controlPath = control["path"].toString();
            const bool reached = path == controlPath || path.startsWith(controlPath + "/");
            const bool known = std::any_of(order.cbegin(), order.cend(),
                                           [&](const QJsonObject& seen) { return seen["path"] == controlPath; });
            if (reached && !known)
                order << control;
        }
    }
    for (const QJsonObject& control : qAsConst(controls)) {
        if (!std::any_of(order.cbegin(), order.cend(),
                         [&](const QJsonObject& seen) { return seen["path"] == control["path"]; }))
            m_problems << view + ": Tab never reaches " + describe(control);
    }
    // One step back to the top closes the cycle; any other is a jump against the reading order.
    int backwards = 0;
    QStringList steps;
    for (int i = 0; i < order.size(); ++i) {
        const QJsonObject& from = order.at(i);
        const QJsonObject& to = order.at((i + 1) % order.size());
        steps << from["name"].toString();
        backwards += readsBefore(to, from);
    }
    if (order.size() > 1 && backwards > 1)
        m_problems << view + ": Tab goes against the reading order: " + steps.join(" → ");
}

void tst_e2e_Accessibility::report() {
    qInfo("%d of %d controls read lacked a usable name", m_unnamed, m_controls);
    QVERIFY2(m_problems.isEmpty(), qPrintable("\n" + m_problems.join("\n")));
}

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

void tst_e2e_Accessibility::mainWindowAndDialogsHaveNamesAndTabOrder() {
    E2eSession s;
    AccessibilityBus* bus = nullptr;
    const bool started = startProgram(s, bus, {}, "statusLabel", "Idle");
    QScopedPointer<AccessibilityBus> owner(bus);
    QVERIFY2(started, qPrintable(s.lastError() + (bus ? bus->lastError() : QString())));

    QJsonArray nodes;
    check(*bus, "main page", &nodes);
    // The temperature dial tells its reading, as the figure beside it does.
    const QJsonObject gauge = findNode(nodes, "progress bar", "Nozzle temperature");
    if (gauge.isEmpty() || gauge["value"].toArray().at(1).toDouble() <= 0)
        m_problems << "main page: no progress bar named \"Nozzle temperature\" with the nozzle's reading";
    CHECK(s, s.screenshot("accessibility-main"));
    walk(*bus, "main page", "frame");

    CHECK(s, s.click("accountButton"));
    CHECK(s, s.waitForPage("mainStack", "accountPage", 5000));
    check(*bus, "sign-in page");
    walk(*bus, "sign-in page", "frame");
    CHECK(s, s.click("signInRegisterButton"));
    CHECK(s, s.waitForPage("accountStack", "registerPage", 5000));
    check(*bus, "register page");
    walk(*bus, "register page", "frame");
    CHECK(s, s.click("accountBack"));
    CHECK(s, s.waitForPage("mainStack", "mainPage", 5000));

    CHECK(s, s.click("filamentButton"));
    CHECK(s, s.waitForPage("mainStack", "filamentPage", 5000));
    check(*bus, "filament page");
    CHECK(s, s.click("filamentBack"));
    CHECK(s, s.waitForPage("mainStack", "mainPage", 5000));

    CHECK(s, s.click("settingsButton"));
    CHECK(s, s.waitForPage("mainStack", "settingsPage", 5000));
    check(*bus, "settings page");
    walk(*bus, "settings page", "frame");
    for (const char* page : {"wifiSettingsPage", "maintenancePage", "advancedModePage", "bridgePage"}) {
        CHECK(s, s.showPage("settingsStack", page));
        check(*bus, page);
    }
    CHECK(s, s.showPage("mainStack", "mainPage"));

    CHECK(s, s.click("printHistoryButton"));
    CHECK(s, s.waitForPage("mainStack", "printHistoryPage", 5000));
    check(*bus, "print history");
    CHECK(s, s.click("printHistoryBack"));
    CHECK(s, s.waitForPage("mainStack", "mainPage", 5000));

    CHECK(s, s.click("supportButton"));
    CHECK(s, s.waitFor([&] { return s.find("BugReportDialog/mailEdit")["visible"].toBool(); }, 5000));
    check(*bus, "support request");
    walk(*bus, "support request", "dialog");
    CHECK(s, s.screenshot("accessibility-support-request"));
    CHECK(s, s.click("BugReportDialog/cancelButton"));
    CHECK(s, s.waitFor([&] { return !s.find("BugReportDialog/mailEdit")["visible"].toBool(); }, 5000));

    CHECK(s, s.click("filamentButton"));
    CHECK(s, s.waitForPage("mainStack", "filamentPage", 5000));
    CHECK(s, s.click("filamentLoadButton"));
    CHECK(s, s.waitFor([&] { return s.find("FilamentLoadDialog/loadWidget")["visible"].toBool(); }, 10000));
    check(*bus, "filament loading");

    // The panel's state label tells a screen reader when the printer's state changes (here, as the printer is
    // unplugged). The status bar at the foot says the same words; the panel's label is the one on a page.
    QString statePath;
    for (const QJsonValue& value : qAsConst(nodes)) {
        if (value["role"].toString() == "label" && value["name"].toString() == s.text("panelStateLabel") &&
            value["path"].toString().contains(QLatin1String("/layered pane[")))
            statePath = value["path"].toString();
    }
    QVERIFY2(!statePath.isEmpty(), "the panel's state label is not on the main page");
    QVERIFY2(bus->listenForName(kApplication, statePath), qPrintable(bus->lastError()));
    CHECK(s, s.ok(QJsonObject{{"cmd", "unplug"}, {"port", 1}}));
    QString announced;
    QVERIFY2(bus->heardName(40000, &announced),
             qPrintable(bus->lastError() + "; the panel's state now reads " + s.text("panelStateLabel")));
    QVERIFY2(!announced.isEmpty() && announced != "Idle", qPrintable(announced));

    report();
}

void tst_e2e_Accessibility::setupWizardHasNamesAndTabOrder() {
    E2eSession s;
    AccessibilityBus* bus = nullptr;
    const bool started = startProgram(s, bus, {"--install"}, "connectTitle", "Connect");
    QScopedPointer<AccessibilityBus> owner(bus);
    QVERIFY2(started, qPrintable(s.lastError() + (bus ? bus->lastError() : QString())));

    check(*bus, "wizard cables");
    walk(*bus, "wizard cables", "frame");
    CHECK(s, s.showPage("mainStack", "storePage"));
    CHECK(s, s.showPage("storeStack", "storeLoginPage"));
    check(*bus, "wizard sign-in");
    walk(*bus, "wizard sign-in", "frame");
    CHECK(s, s.showPage("storeStack", "storePrinterPage"));
    check(*bus, "wizard printer name");
    CHECK(s, s.showPage("mainStack", "wifiPage"));
    check(*bus, "wizard WiFi");
    CHECK(s, s.screenshot("accessibility-wizard-wifi"));
    CHECK(s, s.showPage("mainStack", "pageEnd"));
    check(*bus, "wizard end");

    report();
}

QTEST_GUILESS_MAIN(tst_e2e_Accessibility)
#include "tst_e2e_Accessibility.moc"
