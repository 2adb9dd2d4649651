// The deployment values the program was built with: endpoints and credentials of the store services.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Production is what users run; development ("--devws") talks to the stand-in store on loopback.
// Only the development set listens to the environment, because the stand-in picks its ports when
// it starts:
//   VANTIX_STORE_URL    web-service base URL
//   VANTIX_BRIDGE_HOST  host of the bridge endpoint
//   VANTIX_BRIDGE_PORT  port of the bridge endpoint
//   VANTIX_SUPPORT_URL  support-desk base URL
//   VANTIX_CA_FILE      PEM file of the stand-in's certificate authority (see trustDevelopmentAuthority)
// The production set ignores all of them: nothing outside the build can redirect or weaken it.
class OrraDeployment {
public:
    enum Set { Production, Development };
    // Pages opened in the browser; the development set shows the same ones. SetupPage is the store page
    // opened on its set-up view (fragment "!/setup2").
    enum Page { StorePage, SetupPage, UserGuidePage, SupportPage, PrivacyPage, FirmwareHelpPage, BrokenFilamentPage };

    explicit OrraDeployment(Set set = Production);
    // Development when the arguments hold "--devws" (whole argument, case-sensitive), else production.
    static OrraDeployment fromArguments(const QStringList& arguments);

    Set set() const;
    QUrl webServiceUrl() const;
    QUrl bridgeUrl() const;
    QUrl supportUrl() const;
    // An https page fetched once at start-up so that TLS is initialised off the GUI thread; the
    // development set uses the stand-in for it.
    QUrl companyUrl() const;
    QUrl page(Page page) const;
    QString clientId() const;
    QString clientSecret() const;
    QByteArray identifierKey() const;
    QString supportUser() const;
    QString supportPassword() const;
    QString supportMailbox() const;

    // Development set only: adds the certificates of VANTIX_CA_FILE to the process's default TLS
    // configuration, next to the system's, so the stand-in's self-made certificate verifies like any
    // other. Certificate checking itself stays on. Returns how many were added; the production set
    // and a missing or unreadable file add none.
    int trustDevelopmentAuthority() const;

private:
    Set m_set;
};
