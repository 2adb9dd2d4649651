// Addresses of the company's web pages.
#include "cloud/OrraWebPages.h"

namespace {
// The path is appended directly after the host with no separator added, so each path passed here
// must begin with a slash; every address built here uses https on the one host.
QUrl page(const char* path) {
    return QUrl(QStringLiteral("https://www.vantix.example") + QLatin1String(path));
}
} // namespace

QUrl OrraWebPages::support() { return page("/support"); }

QUrl OrraWebPages::userGuide() { return page("/user-guide"); }

QUrl OrraWebPages::privacy() { return page("/privacy"); }

QUrl OrraWebPages::brokenFilamentArticle() { return page("/support/articles/broken-filament"); }

QUrl OrraWebPages::firmwareHelpArticle() { return page("/support/articles/firmware-installation"); }

QUrl OrraWebPages::store() { return QUrl(QStringLiteral("https://store.halcyra.example/")); }

// The fragment is set on a copy of store(), so store() itself never carries it; the result is the
// store address followed by "#!/setup2".
QUrl OrraWebPages::storeSetup() {
    QUrl url = store();
    url.setFragment(QStringLiteral("!/setup2"));
    return url;
}
