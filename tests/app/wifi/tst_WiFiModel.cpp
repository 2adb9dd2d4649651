// The network table: one row per SSID in collation order, icons, tool tips and the printer's security.
#include "printers/OrraDevice.h"
#include "shell/OrraResources.h"
#include "wifi/WiFiModel.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Profile comes last and is optional; quality is cast to quint8 and bands to WiFiClient::Bands, so
// rows can write 0, 1, 2 or 3.
WiFiNetwork network(const QString& ssid, int quality, WiFiClient::SecurityType security, int bands,
                    const QString& profile = QString()) {
    return WiFiNetwork(profile, ssid, static_cast<quint8>(quality), security, WiFiClient::Bands(bands));
}

// Which picture an icon shows: the resource it was made from, compared by its pixels.
QString pictureOf(const QVariant& decoration) {
    // A null icon, meaning the cell has no decoration, reads as "none".
    const QIcon icon = decoration.value<QIcon>();
    if (icon.isNull())
        return QStringLiteral("none");
    // The icon is drawn at 16×16 and compared pixel for pixel with each resource drawn the same
    // way; the first match wins, so two resources with equal pixels would both read as the earlier
    // name.
    const QImage shown = icon.pixmap(16, 16).toImage();
    const QStringList names = {"WiFiEmpty",       "WiFiEmptyError", "WiFiLow",       "WiFiLowError", "WiFiMedium",
                               "WiFiMediumError", "WiFiHigh",       "WiFiHighError", "WiFiFull",     "WiFiFullError",
                               "Unlock",          "Lock",           "Check"};
    for (const QString& name : names) {
        if (QIcon(QStringLiteral(":/images/%1.png").arg(name)).pixmap(16, 16).toImage() == shown)
            return name;
    }
    return QStringLiteral("unknown");
}

// Both tool tips are compared word for word, exactly as the model shows them.
const QString k5GHzTip =
    QStringLiteral("<b>5GHz network are not supported</b><br>The Vantix only supports 2.4GHz networks.");
const QString kEnterpriseTip =
    QStringLiteral("<b>Enterprise network are not supported yet</b><br>Support for WPA Enterprise will be added soon.");

} // namespace

class tst_WiFiModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsAreUniqueSsidsInOrder();
    void rowPresentation_data();
    void rowPresentation();
    void connectedMark();
    void shapeAndInvalidIndexes();
};

void tst_WiFiModel::initTestCase() {
    // Loads the resources, so the ":/images/..." icons in pictureOf() exist.
    OrraResources::initialize();
    // Rows follow the collation of the current locale; a plain comparison of code points would put
    // capitals before small letters and accented letters after z.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_WiFiModel::rowsAreUniqueSsidsInOrder() {
    WiFiModel model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Seven entries with "alpha" twice, quality 30 open and then 90 WPA_PSK with a profile, so six
    // rows are expected.
    model.setNetworks({network("beta", 10, WiFiClient::OPEN, 1), network("Charlie", 10, WiFiClient::OPEN, 1),
                       network("Fox", 10, WiFiClient::OPEN, 1), network("\u00c9clair", 10, WiFiClient::OPEN, 1),
                       network("alpha", 30, WiFiClient::OPEN, 1), network("delta", 10, WiFiClient::OPEN, 1),
                       network("alpha", 90, WiFiClient::WPA_PSK, 1, "Saved alpha")});
    // Each setNetworks() and clear() resets the model once: 1 here, 3 after the next setNetworks()
    // and clear().
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 6);
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, WiFiModel::NameColumn).data().toString();
    // Case is ignored and É sorts beside E, between delta and Fox.
    QCOMPARE(names, QStringList({"alpha", "beta", "Charlie", "delta", "\u00c9clair", "Fox"}));
    // The later entry of "alpha" supplies the row.
    QCOMPARE(model.index(0, WiFiModel::SignalColumn).data().toInt(), 90);
    // Lock rather than Unlock shows that the row took its security from the WPA_PSK entry too.
    QCOMPARE(pictureOf(model.index(0, WiFiModel::SecurityColumn).data(Qt::DecorationRole)), QStringLiteral("Lock"));

    model.setNetworks({network("z", 10, WiFiClient::OPEN, 1)});
    QCOMPARE(model.rowCount(), 1);
    model.clear();
    QCOMPARE(reset.count(), 3);
    QCOMPARE(model.rowCount(), 0);
}

void tst_WiFiModel::rowPresentation_data() {
    QTest::addColumn<WiFiNetwork>("net");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("printerSecurity");
    QTest::addColumn<QString>("note"); // beside the name; empty when the printer can join

    // The printer's security values the model must report for each kind of network.
    const int psk = OrraDevice::WIFI_WPA_PSK;
    const int ent = OrraDevice::WIFI_WPA_ENT;
    // Qualities sit on either side of the picture steps: 19 and 20 differ, as do 79 and 80, while
    // 59 is still Medium.
    QTest::newRow("quality 19") << network("n", 19, WiFiClient::OPEN, 1) << "WiFiEmpty"
                                << "Unlock" << QString() << 0 << QString();
    QTest::newRow("quality 20") << network("n", 20, WiFiClient::OPEN, 1) << "WiFiLow"
                                << "Unlock" << QString() << 0 << QString();
    QTest::newRow("quality 59") << network("n", 59, WiFiClient::OPEN, 1) << "WiFiMedium"
                                << "Unlock" << QString() << 0 << QString();
    QTest::newRow("quality 79") << network("n", 79, WiFiClient::OPEN, 1) << "WiFiHigh"
                                << "Unlock" << QString() << 0 << QString();
    QTest::newRow("quality 80") << network("n", 80, WiFiClient::OPEN, 1) << "WiFiFull"
                                << "Unlock" << QString() << 0 << QString();
    QTest::newRow("WPA2-Personal at 2.4 GHz") << network("n", 70, WiFiClient::WPA_PSK, 1) << "WiFiHigh"
                                              << "Lock" << QString() << psk << QString();
    QTest::newRow("both bands") << network("n", 70, WiFiClient::WPA_PSK, 3) << "WiFiHigh"
                                << "Lock" << QString() << psk << QString();
    // A network the printer cannot join gets the Error form of its signal picture; 5 GHz only also
    // gets the band tool tip and a note.
    QTest::newRow("5 GHz only") << network("n", 70, WiFiClient::WPA_PSK, 2) << "WiFiHighError"
                                << "Lock" << k5GHzTip << psk << "cannot join: 5 GHz only";
    // A band mask of 0 is treated like 5 GHz only.
    QTest::newRow("no classified band") << network("n", 10, WiFiClient::OPEN, 0) << "WiFiEmptyError"
                                        << "Unlock" << k5GHzTip << 0 << "cannot join: 5 GHz only";
    QTest::newRow("Enterprise at 2.4 GHz") << network("n", 90, WiFiClient::WPA_ENT, 1) << "WiFiFullError"
                                           << "Lock" << kEnterpriseTip << ent << "cannot join: 802.1X sign-in";
    // Both reasons apply here, and the band reason wins both the tip and the note.
    QTest::newRow("Enterprise at 5 GHz: the band is told first")
        << network("n", 90, WiFiClient::WPA_ENT, 2) << "WiFiFullError"
        << "Lock" << k5GHzTip << ent << "cannot join: 5 GHz only";
    // WPA3 only has a note but no tool tip, and its printer security is the PSK value.
    QTest::newRow("WPA3 only") << network("n", 70, WiFiClient::WPA3_SAE, 1) << "WiFiHighError"
                               << "Lock" << QString() << psk << "cannot join: WPA3 only";
    // Any character outside plain ASCII refuses the join, a control character such as tab as well,
    // while printable ASCII signs and an empty hidden name pass.
    QTest::newRow("Latin-1 name") << network(QStringLiteral("Caf\u00e9"), 45, WiFiClient::OPEN, 1) << "WiFiMediumError"
                                  << "Unlock" << QString() << 0 << "cannot join: name not plain ASCII";
    QTest::newRow("control character in the name")
        << network(QStringLiteral("Tab\tNet"), 45, WiFiClient::WPA_PSK, 1) << "WiFiMediumError"
        << "Lock" << QString() << psk << "cannot join: name not plain ASCII";
    QTest::newRow("ASCII signs in the name") << network("~My Net #2!", 40, WiFiClient::WEP, 1) << "WiFiMedium"
                                             << "Lock" << QString() << int(OrraDevice::WIFI_WEP) << QString();
    QTest::newRow("hidden network") << network(QString(), 40, WiFiClient::WPA_PSK, 1) << "WiFiMedium"
                                    << "Lock" << QString() << psk << QString();
}

void tst_WiFiModel::rowPresentation() {
    QFETCH(WiFiNetwork, net);
    QFETCH(QString, signal);
    QFETCH(QString, lock);
    QFETCH(QString, tip);
    QFETCH(int, printerSecurity);
    QFETCH(QString, note);
    WiFiModel model;
    model.setNetworks({net});

    QCOMPARE(pictureOf(model.index(0, WiFiModel::SignalColumn).data(Qt::DecorationRole)), signal);
    QCOMPARE(pictureOf(model.index(0, WiFiModel::SecurityColumn).data(Qt::DecorationRole)), lock);
    QCOMPARE(model.index(0, WiFiModel::SignalColumn).data(Qt::ToolTipRole).toString(), tip);
    QCOMPARE(model.index(0, WiFiModel::SignalColumn).data().toInt(), int(net.signalQuality()));
    // All four columns carry the printer security, and its type is OrraDevice::SecurityType, not a
    // plain int.
    for (int column = 0; column < 4; ++column) {
        const QVariant security = model.index(0, column).data(WiFiModel::PrinterSecurityRole);
        QCOMPARE(security.userType(), qMetaTypeId<OrraDevice::SecurityType>());
        QCOMPARE(int(security.value<OrraDevice::SecurityType>()), printerSecurity);
    }
    // Only the signal column has a tool tip.
    for (int column : {WiFiModel::ConnectedColumn, WiFiModel::NameColumn, WiFiModel::SecurityColumn})
        QVERIFY(!model.index(0, column).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.index(0, WiFiModel::ConnectedColumn).data().isValid());
    QVERIFY(!model.index(0, WiFiModel::SecurityColumn).data().isValid());
    QVERIFY(!model.index(0, WiFiModel::NameColumn).data(Qt::DecorationRole).isValid());
    // A network the printer cannot join, whatever key the owner types, says why in the row and is greyed
    // from end to end; the Join button has the whole reason.
    const QString refusal = model.index(0, WiFiModel::NameColumn).data(WiFiModel::JoinRefusalRole).toString();
    QCOMPARE(model.index(0, WiFiModel::NameColumn).data(WiFiModel::JoinNoteRole).toString(), note);
    // Note and refusal are both empty or both set, and a 5 GHz refusal must name the 2.4GHz band.
    QCOMPARE(refusal.isEmpty(), note.isEmpty());
    if (note.contains("5 GHz"))
        QVERIFY(refusal.contains("2.4GHz"));
    // A foreground colour is set in every column exactly when the row has a note.
    for (int column = 0; column < 4; ++column)
        QCOMPARE(model.index(0, column).data(Qt::ForegroundRole).isValid(), !note.isEmpty());
}

void tst_WiFiModel::connectedMark() {
    WiFiModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The hidden network's empty name sorts first, so it is row 0; home and work follow.
    model.setNetworks({network("", 50, WiFiClient::WPA_PSK, 1), network("home", 50, WiFiClient::WPA_PSK, 1),
                       network("work", 50, WiFiClient::WPA_PSK, 1)});
    // No connection known yet: the hidden network's empty name must not match it.
    QCOMPARE(pictureOf(model.index(0, WiFiModel::ConnectedColumn).data(Qt::DecorationRole)), QStringLiteral("none"));

    model.setConnectedSsid(QStringLiteral("home"));
    // No dataChanged is emitted when the connected SSID is set, yet data() shows the Check mark
    // right away.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(pictureOf(model.index(1, WiFiModel::ConnectedColumn).data(Qt::DecorationRole)), QStringLiteral("Check"));
    QCOMPARE(pictureOf(model.index(2, WiFiModel::ConnectedColumn).data(Qt::DecorationRole)), QStringLiteral("none"));

    // clear() also forgets the connected SSID, so a new list with "home" has no mark.
    model.clear();
    model.setNetworks({network("home", 50, WiFiClient::WPA_PSK, 1)});
    QCOMPARE(pictureOf(model.index(0, WiFiModel::ConnectedColumn).data(Qt::DecorationRole)), QStringLiteral("none"));
}

void tst_WiFiModel::shapeAndInvalidIndexes() {
    WiFiModel model;
    model.setNetworks({network("a", 50, WiFiClient::OPEN, 1)});
    QCOMPARE(model.columnCount(), 4);
    // Used as a parent: the model is a flat table, so an item has no rows or columns below it.
    const QModelIndex child = model.index(0, 0);
    QCOMPARE(model.rowCount(child), 0);
    QCOMPARE(model.columnCount(child), 0);
    QVERIFY(!model.data(QModelIndex()).isValid());
    // Row 1 does not exist, and a role the model does not know gives no data.
    QVERIFY(!model.index(1, 1).data().isValid());
    QVERIFY(!model.index(0, 1).data(Qt::EditRole + 100).isValid());
}

QTEST_MAIN(tst_WiFiModel)
#include "tst_WiFiModel.moc"
