// The program's compiled-in resources: artwork, style sheets and the English text catalogue.
#pragma once

#include <QString>

#include <memory>

class QTranslator;

class OrraResources {
public:
    // Resource paths that more than one window uses.
    static const char* const MainStyleSheet; // ":/styles/MainWindow.qss"
    static const char* const Catalogue;      // ":/translations/zudodod.en.qm"

    // Registers every resource file of the core library, then loads the English catalogue and installs it
    // in the application, whatever the system's locale. Call it once a QCoreApplication exists; the
    // catalogue stays installed while the returned translator lives. A catalogue that cannot be loaded
    // leaves the source texts showing and still returns a translator (an empty one).
    static std::unique_ptr<QTranslator> install();

    // Registers the resource files only; safe to call any number of times.
    static void initialize();

    // The style sheet at path as text; empty when there is none.
    static QString styleSheet(const char* path);
};
