// Which file handed to the program (on its command line, by a second start, or dropped on the window) is printed.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

// Files from the command line may come before any printer has reported: one is kept until the printer
// shown can take a print, or for WaitForPrinterMs, and then printed or given up with a word. A drop
// comes while the owner looks at the window, so it is decided at once.
//
//     OrraHandedFiles handed;
//     connect(&handed, &OrraHandedFiles::printRequested, window, [](const QString& path) { ...print flow... });
//     connect(&handed, &OrraHandedFiles::refused, window, [](const QString& why) { ...tell the owner... });
//     handed.setPrinterReady(printFileButton->isEnabled());
//     handed.hand(paths);
class OrraHandedFiles : public QObject {
    Q_OBJECT
public:
    static constexpr int WaitForPrinterMs = 20000;

    // The one local G-code file to print, or why there is none.
    struct Verdict {
        QString path;
        QString refusal;
    };

    explicit OrraHandedFiles(QObject* parent = nullptr, int waitForPrinterMs = WaitForPrinterMs);

    // The endings of G-code files the program takes, without the dot: "gcode", "gco", "g" (in any case).
    static QStringList suffixes();
    static bool isJobFileName(const QString& path);
    // The file dialog's filters: G-code files first, then all files.
    static QString dialogFilter();
    static Verdict examine(const QList<QUrl>& urls);
    // What a drop on the window comes to: printerReady is whether Print File could take a file now.
    static Verdict examineDrop(const QList<QUrl>& urls, bool printerReady);
    // Why a file was not sent although it could be printed.
    static QString notReady(const QString& path);

    // Paths as given, absolute or relative to the working directory of the process that gave them.
    void hand(const QStringList& paths);
    void setPrinterReady(bool ready);
    // The file waiting for a printer; empty when none.
    QString waiting() const { return m_waiting; }

signals:
    void printRequested(const QString& path);
    void refused(const QString& why);

private:
    void giveUp();

    const int m_waitForPrinterMs;
    bool m_ready = false;
    QString m_waiting;
    QTimer m_timer;
};
