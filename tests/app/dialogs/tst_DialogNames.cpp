// Every control of every dialog, on every page, has a name a screen reader can speak: what Qt's
// accessibility layer hands the desktop's bridge, read without the bridge so that pages the run over
// the accessibility bus never opens are covered too.
#include "PrinterTestSupport.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "shell/OrraResources.h"
#include "ui/FilamentLoadDialog.h"
#include "ui/FilamentUnloadDialog.h"
#include "ui/ForgotPasswordDialog.h"
#include "ui/OutOfFilamentDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/RegisterPrinterDialog.h"
#include "ui/Spinner.h"
#include "ui/TestPrintDialog.h"
#include "ui/WiFiDialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextEdit>
#include <QTranslator>

#include <QtTest>

#include <functional>
#include <memory>

using namespace printertest;

namespace {

// The controls a screen reader user reaches or reads a value from.
bool speaksToTheOwner(const QWidget* widget) {
    // Parts Qt builds inside its own widgets are named by those widgets; a button box's buttons are the
    // dialog's own.
    const bool boxButton = qobject_cast<const QDialogButtonBox*>(widget->parentWidget());
    if (!boxButton && (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"))))
        return false;
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QProgressBar*>(widget) || qobject_cast<const Spinner*>(widget);
}

// A name is words: at least two letters, so "‹", "×" or "–" do not count.
bool speakable(const QString& name) {
    int letters = 0;
    for (const QChar c : name)
        letters += c.isLetter();
    return letters >= 2 && !name.contains(QChar(0xFFFC));
}

// The controls of the dialog, on all its pages, whose name would be read as nothing or a symbol.
QStringList unnamed(QWidget* dialog) {
    QStringList found;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (!speaksToTheOwner(widget))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (!speakable(name))
            found.append(QStringLiteral("%1 \"%2\"").arg(widget->objectName(), name));
    }
    return found;
}

} // namespace

class tst_DialogNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyControlHasAName_data();
    void everyControlHasAName();

private:
    std::unique_ptr<QTranslator> m_catalogue;
    std::shared_ptr<StandInPrinter> m_printer;
    QSharedPointer<OrraDevice> m_device;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<OrraWebClient> m_client;
};

using DialogMaker = std::function<QWidget*()>;
Q_DECLARE_METATYPE(DialogMaker)

void tst_DialogNames::initTestCase() {
    m_catalogue = OrraResources::install();
    m_device = activateWithFirmware(m_printer, 1, 1);
    QVERIFY(m_device);
    m_network = new QNetworkAccessManager(this);
    const OrraDeployment development(OrraDeployment::Development);
    // Never asked anything here: the dialog only needs a client to hold.
    m_client = std::make_unique<OrraWebClient>(QUrl(QStringLiteral("https://store.invalid")), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_network);
}

void tst_DialogNames::cleanupTestCase() {
    m_device.reset();
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
}

void tst_DialogNames::everyControlHasAName_data() {
    QTest::addColumn<DialogMaker>("make");
    const QUrl page(QStringLiteral("https://help.invalid/filament"));
    QTest::newRow("filament load") << DialogMaker([this, page] { return new FilamentLoadDialog(m_device, page); });
    QTest::newRow("filament unload") << DialogMaker([this] { return new FilamentUnloadDialog(m_device); });
    QTest::newRow("out of filament") << DialogMaker([this, page] { return new OutOfFilamentDialog(m_device, page); });
    QTest::newRow("forgot password") << DialogMaker([this] { return new ForgotPasswordDialog(m_client.get()); });
    QTest::newRow("proxy") << DialogMaker([] { return new ProxyDialog; });
    QTest::newRow("register printer") << DialogMaker([] { return new RegisterPrinterDialog; });
    QTest::newRow("test print") << DialogMaker([this] { return new TestPrintDialog(m_device); });
    QTest::newRow("printer wi-fi") << DialogMaker([] { return new WiFiDialog; });
}

void tst_DialogNames::everyControlHasAName() {
    QFETCH(DialogMaker, make);
    std::unique_ptr<QWidget> dialog(make());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    int controls = 0;
    for (QWidget* widget : dialog->findChildren<QWidget*>())
        controls += speaksToTheOwner(widget);
    QVERIFY(controls > 0);
    const QStringList missing = unnamed(dialog.get());
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

QTEST_MAIN(tst_DialogNames)
#include "tst_DialogNames.moc"
