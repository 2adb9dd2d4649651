// Which files are sent without a question, and which cannot be sent at all.
#include "printers/OrraPrintFileCheck.h"

#include "korvo/KorvoJobFileCheck.h"

#include <QCoreApplication>
#include <QFileInfo>

// Inspects the file here, on the calling thread, then builds the question from its verdict as the
// other overload does.
QString OrraPrintFileCheck::question(const QString& path) {
    return question(path, KorvoJobFileCheck::CheckFile(QFile::encodeName(path).toStdString()));
}

QString OrraPrintFileCheck::refusal(const QString& path, const KorvoJobFileCheck::JobFile& file) {
    const QString name = QFileInfo(path).fileName();
    // A file with no problem is refused only when its verdict is Unreadable; any other verdict
    // gives an empty refusal.
    switch (file.problem) {
    case KorvoJobFileCheck::JobFile::NoProblem:
        if (file.verdict != KorvoJobFileCheck::Unreadable)
            return QString();
        break;
    case KorvoJobFileCheck::JobFile::NotRegular:
        return QCoreApplication::translate("MainWindow",
                                           "\"%1\" is not a regular file, so it cannot be sent to the printer.")
            .arg(name);
    case KorvoJobFileCheck::JobFile::TooLarge:
        return QCoreApplication::translate("MainWindow", "\"%1\" is too large: the printer takes files under 4 GiB.")
            .arg(name);
    case KorvoJobFileCheck::JobFile::CannotOpen:
        // The check's own reason is converted from the local 8-bit encoding and put after the file
        // name.
        return QCoreApplication::translate("MainWindow", "\"%1\" cannot be read: %2")
            .arg(name, QString::fromLocal8Bit(KorvoJobFileCheck::ProblemText(file).c_str()));
    }
    // Reached for an Unreadable file that reports no problem, and for any problem value the switch
    // does not name.
    return QCoreApplication::translate("MainWindow", "\"%1\" cannot be read.").arg(name);
}

QString OrraPrintFileCheck::question(const QString& path, KorvoJobFileCheck::Verdict verdict) {
    QString why;
    switch (verdict) {
    case KorvoJobFileCheck::LooksLikeGcode:
    // No question for these: G-code is sent at once, and an unreadable file is left to the refusal
    // or the upload.
    case KorvoJobFileCheck::Unreadable:
        return QString();
    case KorvoJobFileCheck::Empty:
        why = QCoreApplication::translate("MainWindow", "The file is empty.");
        break;
    case KorvoJobFileCheck::Binary:
        why = QCoreApplication::translate("MainWindow", "It holds binary data, not text.");
        break;
    case KorvoJobFileCheck::NoCommand:
        why = QCoreApplication::translate("MainWindow", "It does not start with G-code commands.");
        break;
    }
    // Only the file name is shown, not its folder.
    return QCoreApplication::translate("MainWindow",
                                       "\"%1\" does not look like a G-code file. %2\nSend it to the printer anyway?")
        .arg(QFileInfo(path).fileName(), why);
}
