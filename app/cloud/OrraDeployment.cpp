// Rebuilds the compiled-in deployment values and applies the development set's run-time overrides.
#include "cloud/OrraDeployment.h"

#include "OrraDeploymentValues.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcDeployment, "OrraDeployment")

namespace {

template <size_t N> QByteArray unmask(const char (&masked)[N]) {
    // The mask is a string literal, so its terminating NUL is not counted in the mask length.
    constexpr size_t maskLength = sizeof(OrraDeploymentValues::mask) - 1;
    // N - 1 leaves out the terminating NUL of the masked literal.
    QByteArray plain(masked, int(N - 1));
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(plain.at(i) ^ OrraDeploymentValues::mask[size_t(i) % maskLength]);
    return plain;
}

template <size_t N> QString text(const char (&plain)[N]) {
    // The literal's terminating NUL is dropped, and the bytes are read as UTF-8.
    return QString::fromUtf8(plain, int(N - 1));
}

QString environment(const char* name) {
    // An unset variable reads as an empty text, the same as one set to nothing.
    return qEnvironmentVariable(name);
}

QUrl overridden(const char* variable, const QUrl& built) {
    const QString value = environment(variable);
    // An unset or empty variable keeps the built URL; any other text is taken as the URL as it
    // stands.
    return value.isEmpty() ? built : QUrl(value);
}

} // namespace

OrraDeployment::OrraDeployment(Set set) : m_set(set) {}

OrraDeployment OrraDeployment::fromArguments(const QStringList& arguments) {
    return OrraDeployment(arguments.contains(QStringLiteral("--devws")) ? Development : Production);
}

QUrl OrraDeployment::page(Page which) const {
    switch (which) {
    case StorePage:
        return QUrl(text(OrraDeploymentValues::storePage));
    case SetupPage: {
        // The store takes over once a printer is set up: its own page, opened on the set-up view.
        QUrl url(text(OrraDeploymentValues::storePage));
        // A store page with no path gains "/" so that the fragment follows a path, ending in
        // "/#!/setup2".
        if (url.path().isEmpty())
            url.setPath(QStringLiteral("/"));
        url.setFragment(QStringLiteral("!/setup2"));
        return url;
    }
    case UserGuidePage:
        return QUrl(text(OrraDeploymentValues::userGuidePage));
    case SupportPage:
        return QUrl(text(OrraDeploymentValues::supportPage));
    case PrivacyPage:
        return QUrl(text(OrraDeploymentValues::privacyPage));
    case FirmwareHelpPage:
        return QUrl(text(OrraDeploymentValues::firmwareHelpPage));
    case BrokenFilamentPage:
        return QUrl(text(OrraDeploymentValues::brokenFilamentPage));
    }
    return QUrl();
}

OrraDeployment::Set OrraDeployment::set() const {
    return m_set;
}

QUrl OrraDeployment::webServiceUrl() const {
    // The production set returns the compiled-in URL and never reads the environment.
    if (m_set == Production)
        return QUrl(text(OrraDeploymentValues::prodWebServiceUrl));
    return overridden("VANTIX_STORE_URL", QUrl(text(OrraDeploymentValues::devWebServiceUrl)));
}

QUrl OrraDeployment::bridgeUrl() const {
    if (m_set == Production)
        return QUrl(text(OrraDeploymentValues::prodBridgeUrl));
    QUrl url(text(OrraDeploymentValues::devBridgeUrl));
    const QString host = environment("VANTIX_BRIDGE_HOST");
    // Only the host is replaced; the scheme, path and built port stay unless the port is
    // overridden below.
    if (!host.isEmpty())
        url.setHost(host);
    bool ok = false;
    const int port = environment("VANTIX_BRIDGE_PORT").toInt(&ok);
    // The port replaces the built one only when it parses as an integer from 1 to 65535; anything
    // else keeps the built port.
    if (ok && port > 0 && port < 65536)
        url.setPort(port);
    return url;
}

QUrl OrraDeployment::supportUrl() const {
    if (m_set == Production)
        return QUrl(text(OrraDeploymentValues::prodSupportUrl));
    return overridden("VANTIX_SUPPORT_URL", QUrl(text(OrraDeploymentValues::devSupportUrl)));
}

QUrl OrraDeployment::companyUrl() const {
    if (m_set == Production)
        return QUrl(text(OrraDeploymentValues::prodCompanyUrl));
    // The development set reuses the store URL, so VANTIX_STORE_URL moves this page too.
    return webServiceUrl();
}

QString OrraDeployment::clientId() const {
    // Only the chosen set's value is unmasked, freshly on each call, and then read as UTF-8.
    return QString::fromUtf8(m_set == Production ? unmask(OrraDeploymentValues::prodClientId)
                                                 : unmask(OrraDeploymentValues::devClientId));
}

QString OrraDeployment::clientSecret() const {
    return QString::fromUtf8(m_set == Production ? unmask(OrraDeploymentValues::prodClientSecret)
                                                 : unmask(OrraDeploymentValues::devClientSecret));
}

QByteArray OrraDeployment::identifierKey() const {
    // The key is returned as raw bytes, not converted to text.
    return m_set == Production ? unmask(OrraDeploymentValues::prodIdentifierKey)
                               : unmask(OrraDeploymentValues::devIdentifierKey);
}

QString OrraDeployment::supportUser() const {
    return QString::fromUtf8(m_set == Production ? unmask(OrraDeploymentValues::prodSupportUser)
                                                 : unmask(OrraDeploymentValues::devSupportUser));
}

QString OrraDeployment::supportPassword() const {
    return QString::fromUtf8(m_set == Production ? unmask(OrraDeploymentValues::prodSupportPassword)
                                                 : unmask(OrraDeploymentValues::devSupportPassword));
}

QString OrraDeployment::supportMailbox() const {
    return m_set == Production ? text(OrraDeploymentValues::prodSupportMailbox)
                               : text(OrraDeploymentValues::devSupportMailbox);
}

int OrraDeployment::trustDevelopmentAuthority() const {
    const QString path = environment("VANTIX_CA_FILE");
    // The variable is read before the set is checked, but the production set returns 0 either way.
    if (m_set != Development || path.isEmpty())
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDeployment) << "Cannot read the development CA file" << path << file.errorString();
        return 0;
    }
    // Every PEM certificate in the file is taken; a file with none leaves the configuration
    // untouched.
    const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (added.isEmpty()) {
        qCWarning(lcDeployment) << "No PEM certificate in the development CA file" << path;
        return 0;
    }
    // Adding to the default set switches off Qt's on-demand loading of the system's authorities,
    // so they are listed explicitly to keep every other site verifiable.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The list starts from the system authorities, then gains those already in the default
    // configuration and the file's own, skipping duplicates.
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& certificate : configuration.caCertificates() + added) {
        if (!authorities.contains(certificate))
            authorities.append(certificate);
    }
    configuration.setCaCertificates(authorities);
    // This changes the default for the whole process, so later TLS connections verify against the
    // merged list.
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCDebug(lcDeployment) << "Development set: trusting" << added.size() << "certificate(s) from" << path;
    // The count covers every certificate in the file, including any that were already in the list.
    return added.size();
}
