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
};
