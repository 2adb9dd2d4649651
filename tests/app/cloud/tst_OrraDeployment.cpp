// The compiled-in deployment values: rebuilt credentials, no plain secrets, and the development overrides.
#include "cloud/OrraDeployment.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Registers Set with the meta-type system, so it can be used as a QTest data column.
Q_DECLARE_METATYPE(OrraDeployment::Set)

namespace {

// These are all the environment variables the tests set. cleanup() unsets each one after every
// test because the environment is shared by the whole process.
const char* const kOverrides[] = {"VANTIX_STORE_URL", "VANTIX_BRIDGE_HOST", "VANTIX_BRIDGE_PORT", "VANTIX_SUPPORT_URL",
                                  "VANTIX_CA_FILE"};

// Maps a column name to the matching accessor, so one data-driven test covers every field. An
// unknown name gets an empty std::function, whose call throws std::bad_function_call.
QString field(const OrraDeployment& deployment, const QString& name) {
    const QMap<QString, std::function<QString()>> fields{
        {"webServiceUrl", [&] { return deployment.webServiceUrl().toString(); }},
        {"bridgeUrl", [&] { return deployment.bridgeUrl().toString(); }},
        {"supportUrl", [&] { return deployment.supportUrl().toString(); }},
        {"clientId", [&] { return deployment.clientId(); }},
        {"clientSecret", [&] { return deployment.clientSecret(); }},
        {"identifierKey", [&] { return QString::fromUtf8(deployment.identifierKey()); }},
        {"supportUser", [&] { return deployment.supportUser(); }},
        {"supportPassword", [&] { return deployment.supportPassword(); }},
    };
    return fields.value(name)();
}

// How the generated header would spell text if it were stored unmasked.
QByteArray escaped(const QByteArray& text) {
    // Writes each byte as \x plus two lowercase hex digits; for example byte 0x0a becomes "a",
    // padded to \x0a. The uchar cast keeps bytes above 0x7f from turning negative.
    QByteArray out;
    for (const char c : text)
        out += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    return out;
}

} // namespace

class TestOrraDeployment : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void valuesRebuilt_data();
    void valuesRebuilt();
    void generatedHeaderHoldsNoPlainCredentials();
    void environmentOverridesOnlyDevelopment();
    void fromArguments_data();
    void fromArguments();
    void trustDevelopmentAuthority();
};

void TestOrraDeployment::cleanup() {
    for (const char* name : kOverrides)
        qunsetenv(name);
}

// Eight fields for each of the two sets. Expected values come from build definitions and are
// compared with what OrraDeployment reconstructs at run time.
void TestOrraDeployment::valuesRebuilt_data() {
    QTest::addColumn<OrraDeployment::Set>("set");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const auto dev = OrraDeployment::Development;
    const auto prod = OrraDeployment::Production;
    QTest::newRow("dev web service") << dev << "webServiceUrl" << VANTIX_TEST_DEV_WS_URL;
    QTest::newRow("dev bridge") << dev << "bridgeUrl" << VANTIX_TEST_DEV_BRIDGE_URL;
    QTest::newRow("dev support") << dev << "supportUrl" << VANTIX_TEST_DEV_SUPPORT_URL;
    QTest::newRow("dev client id") << dev << "clientId" << VANTIX_TEST_DEV_CLIENT_ID;
    QTest::newRow("dev client secret") << dev << "clientSecret" << VANTIX_TEST_DEV_CLIENT_SECRET;
    QTest::newRow("dev identifier key") << dev << "identifierKey" << VANTIX_TEST_DEV_IDENTIFIER_KEY;
    QTest::newRow("dev support user") << dev << "supportUser" << VANTIX_TEST_DEV_SUPPORT_USER;
    QTest::newRow("dev support password") << dev << "supportPassword" << VANTIX_TEST_DEV_SUPPORT_PASSWORD;
    QTest::newRow("prod web service") << prod << "webServiceUrl" << VANTIX_TEST_PROD_WS_URL;
    QTest::newRow("prod bridge") << prod << "bridgeUrl" << VANTIX_TEST_PROD_BRIDGE_URL;
    QTest::newRow("prod support") << prod << "supportUrl" << VANTIX_TEST_PROD_SUPPORT_URL;
    QTest::newRow("prod client id") << prod << "clientId" << VANTIX_TEST_PROD_CLIENT_ID;
    QTest::newRow("prod client secret") << prod << "clientSecret" << VANTIX_TEST_PROD_CLIENT_SECRET;
    QTest::newRow("prod identifier key") << prod << "identifierKey" << VANTIX_TEST_PROD_IDENTIFIER_KEY;
    QTest::newRow("prod support user") << prod << "supportUser" << VANTIX_TEST_PROD_SUPPORT_USER;
    QTest::newRow("prod support password") << prod << "supportPassword" << VANTIX_TEST_PROD_SUPPORT_PASSWORD;
}

void TestOrraDeployment::valuesRebuilt() {
    QFETCH(OrraDeployment::Set, set);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(field(OrraDeployment(set), name), expected);
}

void TestOrraDeployment::generatedHeaderHoldsNoPlainCredentials() {
    // The path of the generated header comes from a build definition.
    QFile header(QStringLiteral(VANTIX_TEST_DEPLOYMENT_HEADER));
    QVERIFY2(header.open(QIODevice::ReadOnly), qPrintable(header.fileName()));
    const QByteArray text = header.readAll();
    // Only these six credentials are searched for; the URLs and other values are not.
    for (const char* secret :
         {VANTIX_TEST_DEV_CLIENT_SECRET, VANTIX_TEST_DEV_CLIENT_ID, VANTIX_TEST_DEV_IDENTIFIER_KEY,
          VANTIX_TEST_DEV_SUPPORT_PASSWORD, VANTIX_TEST_PROD_CLIENT_SECRET, VANTIX_TEST_PROD_SUPPORT_PASSWORD}) {
        // A value left empty in the build would be found in any text, so it is skipped.
        if (*secret == '\0')
            continue;
        // The credential must appear neither as plain text nor in the \x-escaped spelling.
        QVERIFY2(!text.contains(secret), secret);
        QVERIFY2(!text.contains(escaped(secret)), secret);
    }
    // The check above means something only if plain values are spelt that way.
    QVERIFY(text.contains(escaped(VANTIX_TEST_DEV_WS_URL)));
}

void TestOrraDeployment::environmentOverridesOnlyDevelopment() {
    // All overrides are set before the deployments are built. The bridge override supplies only
    // host and port, and the test shows the scheme stays https.
    qputenv("VANTIX_STORE_URL", "https://127.0.0.1:1111");
    qputenv("VANTIX_BRIDGE_HOST", "localhost");
    qputenv("VANTIX_BRIDGE_PORT", "2222");
    qputenv("VANTIX_SUPPORT_URL", "https://127.0.0.1:3333");

    const OrraDeployment dev(OrraDeployment::Development);
    QCOMPARE(dev.webServiceUrl(), QUrl("https://127.0.0.1:1111"));
    QCOMPARE(dev.bridgeUrl().host(), QStringLiteral("localhost"));
    QCOMPARE(dev.bridgeUrl().port(), 2222);
    QCOMPARE(dev.bridgeUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(dev.supportUrl(), QUrl("https://127.0.0.1:3333"));

    // The same environment must leave every Production URL at its compiled-in value.
    const OrraDeployment prod(OrraDeployment::Production);
    QCOMPARE(prod.webServiceUrl(), QUrl(VANTIX_TEST_PROD_WS_URL));
    QCOMPARE(prod.bridgeUrl(), QUrl(VANTIX_TEST_PROD_BRIDGE_URL));
    QCOMPARE(prod.supportUrl(), QUrl(VANTIX_TEST_PROD_SUPPORT_URL));

    // The dev object built before this change now falls back to the compiled-in port. This shows
    // the port override is read when bridgeUrl() is called, and a non-numeric value is ignored.
    qputenv("VANTIX_BRIDGE_PORT", "not-a-port");
    QCOMPARE(dev.bridgeUrl().port(), QUrl(VANTIX_TEST_DEV_BRIDGE_URL).port());
}

void TestOrraDeployment::fromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<OrraDeployment::Set>("expected");
    // Only an argument exactly equal to "--devws", in any position and with matching case, selects
    // Development; otherwise the result is Production.
    QTest::newRow("none") << QStringList{"VantixTool"} << OrraDeployment::Production;
    QTest::newRow("--devws anywhere") << QStringList{"VantixTool", "--silent", "--devws"}
                                      << OrraDeployment::Development;
    QTest::newRow("other letter case") << QStringList{"VantixTool", "--DEVWS"} << OrraDeployment::Production;
    QTest::newRow("not the whole argument") << QStringList{"VantixTool", "--devws=1"} << OrraDeployment::Production;
}

void TestOrraDeployment::fromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(OrraDeployment::Set, expected);
    QCOMPARE(OrraDeployment::fromArguments(arguments).set(), expected);
}

void TestOrraDeployment::trustDevelopmentAuthority() {
    // Generates a fresh self-signed EC authority, valid for one day, in a temporary directory.
    // This needs openssl to be on the PATH.
    QTemporaryDir dir;
    const QString caFile = dir.filePath("ca.pem");
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   dir.filePath("ca.key"), "-out", caFile, "-days", "1", "-subj", "/CN=Deployment test CA"});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    // value(0) gives a null certificate when the file holds none, which the isNull check catches.
    const QSslCertificate authority = QSslCertificate::fromPath(caFile).value(0);
    QVERIFY(!authority.isNull());

    // A CA file that does not exist adds nothing, so 0 is returned.
    qputenv("VANTIX_CA_FILE", dir.filePath("missing.pem").toUtf8());
    QCOMPARE(OrraDeployment(OrraDeployment::Development).trustDevelopmentAuthority(), 0);

    qputenv("VANTIX_CA_FILE", caFile.toUtf8());
    // Production ignores the override even when the file is valid: it returns 0 and leaves the
    // default configuration without the authority.
    QCOMPARE(OrraDeployment(OrraDeployment::Production).trustDevelopmentAuthority(), 0);
    QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(authority));

    // Development adds exactly the one authority. The loop below shows the system authorities are
    // kept, so the authority is added rather than replacing them.
    QCOMPARE(OrraDeployment(OrraDeployment::Development).trustDevelopmentAuthority(), 1);
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    QVERIFY(trusted.contains(authority));
    for (const QSslCertificate& system : QSslConfiguration::systemCaCertificates())
        QVERIFY2(trusted.contains(system), "the system's authorities must stay trusted");
}

QTEST_GUILESS_MAIN(TestOrraDeployment)
#include "tst_OrraDeployment.moc"
