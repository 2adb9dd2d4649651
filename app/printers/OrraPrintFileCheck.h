// Whether a file the owner picked or dropped goes to the printer at once, or only after a question.
#pragma once

#include <korvo/KorvoJobFileCheck.h>

#include <QString>

class OrraPrintFileCheck {
public:
    // Empty when the file looks like G-code and is sent without a question; otherwise the question put
    // to the owner, saying why it does not. A file that cannot be read is left to the upload, which
    // reports why.
    static QString question(const QString& path);
    // The same, from a file already inspected (KorvoJobFileCheck::InspectJobFile, off the GUI thread).
    static QString question(const QString& path, KorvoJobFileCheck::Verdict verdict);
    // Why the inspected file cannot be sent at all (not a regular file, too large, unreadable); empty
    // when it can be.
    static QString refusal(const QString& path, const KorvoJobFileCheck::JobFile& file);
};
