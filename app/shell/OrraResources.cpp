// Registration of the core library's resource files and installation of the English catalogue.
#include "shell/OrraResources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QTranslator>

#include <atomic>

const char* const OrraResources::MainStyleSheet = ":/styles/MainWindow.qss";
const char* const OrraResources::Catalogue = ":/translations/zudodod.en.qm";

// A static library's resource files reach the program only through these calls: without a reference
// to each file's registration function the linker leaves the file out.
void OrraResources::initialize() {
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    Q_INIT_RESOURCE(startup);
    Q_INIT_RESOURCE(styles);
    Q_INIT_RESOURCE(artwork);
    Q_INIT_RESOURCE(translations);
}

std::unique_ptr<QTranslator> OrraResources::install() {
    initialize();
    auto translator = std::make_unique<QTranslator>();
    // The wording is English on every system: the catalogue is the program's final text, not a translation
    // chosen by the user's language.
    if (!translator->load(QLocale(QLocale::English, QLocale::AnyCountry), QStringLiteral("zudodod"),
                          QStringLiteral("."), QStringLiteral(":/translations"), QStringLiteral(".qm")))
        qWarning() << "Cannot load the text catalogue" << Catalogue;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

QString OrraResources::styleSheet(const char* path) {
    initialize();
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}
