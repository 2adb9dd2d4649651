// Whether a file the owner picked or dropped goes to the printer at once, or only after a question.
#pragma once

#include <QString>

class QMimeData;

class OrraPrintFileCheck {
public:
    // The one local file ending in ".gcode" (in any case) that a drag carries; empty for anything else:
    // several files, a folder, a remote address, text.
    static QString droppedJobFile(const QMimeData* mime);

    // Empty when the file looks like G-code and is sent without a question; otherwise the question put
    // to the owner, saying why it does not. A file that cannot be read is left to the upload, which
    // reports why.
    static QString question(const QString& path);
};
