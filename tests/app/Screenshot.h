// Saves pictures of widgets under test into the build's screenshots/ folder, for people to look at.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

// Returns the file written, or an empty string when it could not be written. The folder comes from
// VANTIX_SCREENSHOT_DIR (set by the test build), else screenshots/ under the working directory.
inline QString saveScreenshot(const QImage& image, const QString& name) {
    QString folder = qEnvironmentVariable("VANTIX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QDir::current().filePath(QStringLiteral("screenshots"));
    if (!QDir().mkpath(folder))
        return QString();
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    return image.save(file, "PNG") ? file : QString();
}

inline QString saveScreenshot(QWidget* widget, const QString& name) {
    return saveScreenshot(widget->grab().toImage(), name);
}
