// Web pages the windows open in the system browser: help articles, user guide, support and privacy.
#pragma once

#include <QUrl>

// One place for these addresses, so that moving the web site means changing one file.
class OrraWebPages {
public:
    static QUrl support();
    static QUrl userGuide();
    static QUrl privacy();
    static QUrl brokenFilamentArticle();
    // What to do when the computer does not see the printer for a firmware installation.
    static QUrl firmwareHelpArticle();
    // The Halcyra store, and the page where it takes over once a printer is set up.
    static QUrl store();
    static QUrl storeSetup();
};
