// Which files are sent without a question, and which drops are print jobs.
#include "printers/OrraPrintFileCheck.h"

#include "korvo/KorvoJobFileCheck.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QString OrraPrintFileCheck::droppedJobFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    const QString path = urls.first().toLocalFile();
    const QFileInfo file(path);
    if (!path.endsWith(QLatin1String(".gcode"), Qt::CaseInsensitive) || !file.isFile())
        return QString();
    return file.absoluteFilePath();
}

QString OrraPrintFileCheck::question(const QString& path) {
    QString why;
    switch (KorvoJobFileCheck::CheckFile(QFile::encodeName(path).toStdString())) {
    case KorvoJobFileCheck::LooksLikeGcode:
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
    return QCoreApplication::translate("MainWindow",
                                       "\"%1\" does not look like a G-code file. %2\nSend it to the printer anyway?")
        .arg(QFileInfo(path).fileName(), why);
}
