// One print as the history keeps it: which file on which printer, when, for how long and how it ended.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

class OrraJobMetadata;

class OrraPrintRecord {
    Q_DECLARE_TR_FUNCTIONS(OrraPrintRecord)
public:
    enum Result {
        Finished,
        Cancelled,
        Failed,
        OutOfFilament,
        // Written by earlier versions for a printer unplugged mid-print; read, no longer written.
        Unplugged,
        // The printer went away mid-print; replaced by the print's real end if it comes back with it.
        ConnectionLost,
    };

    // The absolute path when this program sent the job; otherwise the name the printer reported, which
    // names no file here.
    QString file;
    QString printer;
    QString cpuId;
    QDateTime started;
    qint64 seconds = 0;
    Result result = Finished;
    // The printer's status error code that failed the print; 0 when it gave none.
    int errorCode = 0;

    // What the slicer wrote in the file this program sent; unknown for a job from elsewhere and for prints
    // recorded before it was kept.
    // The part's picture as a PNG, at most kPictureSide on a side and kMaxPictureBytes long; empty for none.
    QByteArray picture;
    // Filament for the whole print as the slicer planned it.
    std::optional<double> filamentMm;
    std::optional<double> filamentG;
    std::optional<double> filamentCm3;
    QString filamentType;
    std::optional<qint64> plannedSeconds;

    static constexpr int kPictureSide = 96;
    static constexpr int kMaxPictureBytes = 48 * 1024;

    // Takes the picture (scaled down), filament and planned time from the job's metadata.
    void takeMetadata(const OrraJobMetadata& metadata);
    // Whether anything of the slicer's is known, and taking all of it from another record of the same print.
    bool hasMetadata() const;
    void takeMetadataOf(const OrraPrintRecord& other);
    // The picture decoded; null for none.
    QImage pictureImage() const;
    // "12.3 g, 4.10 m PLA"; empty when the slicer gave no amount.
    QString filamentText() const;
    // "1 h 05 min"; empty when the slicer gave no estimate.
    QString plannedText() const;
    // Hours, minutes and seconds as the history shows them.
    static QString durationText(qint64 seconds);

    // The name alone, for lists and messages.
    QString fileName() const;
    // Only a file this program sent, and only while it is still there: a name the printer reported
    // could match any file in the current folder.
    bool canPrintAgain() const;

    // The history's result column: "finished", "cancelled", "connection lost", ...
    QString resultText() const;
    // A short heading for a notice, and the sentence that tells the owner what happened to which file.
    QString title() const;
    QString message() const;
    QString durationText() const;

    QJsonObject toJson() const;
    // Nothing when the object is not a record this program wrote.
    static std::optional<OrraPrintRecord> fromJson(const QJsonObject& object);

    // How a history row names a printer: by its name at the store, else by its model and CPU id, which stay
    // with it wherever it is plugged in; the model alone when neither is known.
    static QString printerName(const QString& model, const QString& storeName, const QString& cpuId);

    // What a status error code means, where the firmware's code is known to end a job; empty otherwise.
    static QString errorMeaning(int code);
    // Whether the code, on the report that ends a job, says the job failed. Codes that only answer a
    // request the printer refused (a second upload while it prints, loading filament that is loaded)
    // leave the job as it was.
    static bool failsJob(int code);

    // The same print: a record of its lost connection and the record of its end.
    bool samePrint(const OrraPrintRecord& other) const;

    bool operator==(const OrraPrintRecord& other) const;
};

Q_DECLARE_METATYPE(OrraPrintRecord)
