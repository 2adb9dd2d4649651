// Version comparison shared by the printer device, the web client and the main window.
#include "printers/OrraVersions.h"

#include <QRegularExpression>

namespace {
const QRegularExpression& versionPattern() {
    // Unanchored, so a version inside other text matches: "v1.2.3-beta" yields 1.2.3, the first
    // match.
    static const QRegularExpression pattern(QStringLiteral("([0-9]+)\\.([0-9]+)\\.([0-9]+)"));
    return pattern;
}
} // namespace

int compareVersions(const QString& a, const QString& b) {
    const QRegularExpressionMatch ma = versionPattern().match(a);
    const QRegularExpressionMatch mb = versionPattern().match(b);
    for (int group = 1; group <= 3; ++group) {
        // A text without a match counts 0 in every part.
        const long long va = ma.hasMatch() ? ma.captured(group).toLongLong() : 0;
        const long long vb = mb.hasMatch() ? mb.captured(group).toLongLong() : 0;
        // The first part that differs decides: "1.10.0" against "1.9.3" differs at the minor part,
        // 9 < 10, so the result is -1.
        if (vb != va)
            return vb > va ? 1 : -1;
    }
    return 0;
}

bool isWholeVersion(const QString& text) {
    const QRegularExpressionMatch match = versionPattern().match(text);
    // The first match must span the text exactly: "1.2.3" passes, while "1.2.3a" and " 1.2.3"
    // fail.
    return match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == text.size();
}
