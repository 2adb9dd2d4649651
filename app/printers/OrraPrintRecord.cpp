// A print of the history: its texts for the owner and its form in the history file.
#include "printers/OrraPrintRecord.h"

#include "printers/OrraJobMetadata.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonValue>
#include <QLocale>

namespace {

// Indexed by Result, so the order must match the enum from Finished to ConnectionLost. toJson
// writes kResultWords[result] and fromJson maps a word back to its index. These words are the
// stored form and are never translated.
const char* const kResultWords[] = {"finished",        "cancelled",         "failed",
                                    "out of filament", "printer unplugged", "connection lost"};

// Status error codes of the printer's firmware that matter here.
constexpr int kBusy = 2;
// These codes refuse a request rather than end a job, so failsJob lets them pass; the two below
// are the ones errorMeaning words.
constexpr int kAlreadyLoaded = 6;
constexpr int kUploadStalled = 10;
constexpr int kAlreadyUnloaded = 11;
constexpr int kChecksumMismatch = 12;

} // namespace

QString OrraPrintRecord::fileName() const {
    // An empty file gives a placeholder, so messages never name an empty string.
    if (file.isEmpty())
        return tr("(unnamed job)");
    // Only a path of ours has folders; a name the printer gives may hold any character, a slash too.
    const QFileInfo info(file);
    // A relative name is the printer's own and is shown whole, slashes included. An absolute path
    // with no file name after its last separator is also shown whole. For example,
    // "/home/a/part.gcode" gives "part.gcode", while "jobs/part" stays "jobs/part".
    if (!info.isAbsolute() || info.fileName().isEmpty())
        return file;
    return info.fileName();
}

bool OrraPrintRecord::canPrintAgain() const {
    const QFileInfo info(file);
    // The file must be a regular, readable file now, not only when it was recorded. A relative
    // name fails at isAbsolute, so it is never resolved against the working folder.
    return !file.isEmpty() && info.isAbsolute() && info.isFile() && info.isReadable();
}

// Only the two upload codes have a wording. Any other code gets an empty text, so callers show the
// bare number.
QString OrraPrintRecord::errorMeaning(int code) {
    switch (code) {
    case kUploadStalled:
        return tr("the file stopped arriving before its end");
    case kChecksumMismatch:
        return tr("the file arrived damaged");
    default:
        return QString();
    }
}

QString OrraPrintRecord::printerName(const QString& model, const QString& storeName, const QString& cpuId) {
    // A store name wins outright. Model "K1" with CPU id "ab12" gives "K1 (ab12)"; with no CPU id
    // it gives just "K1", which may itself be empty.
    if (!storeName.isEmpty())
        return storeName;
    if (cpuId.isEmpty())
        return model;
    return model.isEmpty() ? cpuId : tr("%1 (%2)").arg(model, cpuId);
}

bool OrraPrintRecord::failsJob(int code) {
    // Zero means no error, and the three refusal codes leave the job as it was. Any other code,
    // known or not, fails the job.
    return code != 0 && code != kBusy && code != kAlreadyLoaded && code != kAlreadyUnloaded;
}

QString OrraPrintRecord::resultText() const {
    switch (result) {
    case Finished:
        return tr("finished");
    case Cancelled:
        return tr("cancelled");
    case Failed: {
        // Zero means the printer stopped the job without a code, so no number is shown.
        if (errorCode == 0)
            return tr("failed");
        const QString meaning = errorMeaning(errorCode);
        // Error 12 reads "failed: error 12, the file arrived damaged", while error 7 reads
        // "failed: error 7".
        return meaning.isEmpty() ? tr("failed: error %1").arg(errorCode)
                                 : tr("failed: error %1, %2").arg(errorCode).arg(meaning);
    }
    case OutOfFilament:
        return tr("out of filament");
    case Unplugged:
        return tr("printer unplugged");
    case ConnectionLost:
        return tr("connection lost");
    }
    // Reached only for a value outside the enum, since the switch returns for every member.
    return QString();
}

QString OrraPrintRecord::title() const {
    switch (result) {
    case Finished:
        return tr("Print finished");
    case Cancelled:
        return tr("Print cancelled");
    case Failed:
        return tr("Print failed");
    case OutOfFilament:
        return tr("Out of filament");
    case Unplugged:
        return tr("Printer unplugged");
    case ConnectionLost:
        return tr("Connection lost");
    }
    return QString();
}

QString OrraPrintRecord::message() const {
    // Computed once for every branch; an unnamed job reads as fileName()'s placeholder.
    const QString name = fileName();
    switch (result) {
    case Finished:
        return tr("%1 has finished printing.").arg(name);
    case Cancelled:
        return tr("The print of %1 was cancelled.").arg(name);
    case Failed: {
        if (errorCode == 0)
            return tr("The print of %1 failed: the printer stopped it.").arg(name);
        const QString meaning = errorMeaning(errorCode);
        return meaning.isEmpty()
                   ? tr("The print of %1 failed: the printer reported error %2.").arg(name).arg(errorCode)
                   : tr("The print of %1 failed: the printer reported error %2 (%3).").arg(name).arg(errorCode).arg(
                         meaning);
    }
    case OutOfFilament:
        return tr("The print of %1 stopped: the printer ran out of filament.").arg(name);
    case Unplugged:
        return tr("The print of %1 stopped: the printer was unplugged.").arg(name);
    case ConnectionLost:
        // Worded as provisional, because this record is replaced when the print's real end
        // arrives.
        return tr("The connection to the printer was lost while it printed %1. How the print ends is told when "
                  "the printer is back.")
            .arg(name);
    }
    return QString();
}

QString OrraPrintRecord::durationText() const {
    return durationText(seconds);
}

QString OrraPrintRecord::durationText(qint64 length) {
    // Negative lengths clamp to zero. 3905 s splits into 1 h, 5 min and 5 s and reads "1 h 05
    // min", dropping the seconds once there are hours. 125 s reads "2 min 05 s", and 42 s reads
    // "42 s".
    const qint64 total = qMax<qint64>(0, length);
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 secs = total % 60;
    if (hours > 0)
        return tr("%1 h %2 min").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
    if (minutes > 0)
        return tr("%1 min %2 s").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    return tr("%1 s").arg(secs);
}

QJsonObject OrraPrintRecord::toJson() const {
    // The start is written in UTC with milliseconds, so reading it back gives the same instant in
    // any time zone. Seconds are stored as a JSON number, which is a double. The slicer's values
    // and the picture are not part of this form.
    QJsonObject object{
        {QStringLiteral("file"), file},
        {QStringLiteral("printer"), printer},
        {QStringLiteral("cpu_id"), cpuId},
        {QStringLiteral("started"), started.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("seconds"), double(seconds)},
        {QStringLiteral("result"), QLatin1String(kResultWords[result])},
    };
    // Omitted when zero; fromJson reads a missing key back as 0.
    if (errorCode != 0)
        object.insert(QStringLiteral("error"), errorCode);
    return object;
}

std::optional<OrraPrintRecord> OrraPrintRecord::fromJson(const QJsonObject& object) {
    const QJsonValue file = object.value(QStringLiteral("file"));
    const QJsonValue printer = object.value(QStringLiteral("printer"));
    const QJsonValue cpuId = object.value(QStringLiteral("cpu_id"));
    const QJsonValue started = object.value(QStringLiteral("started"));
    const QJsonValue seconds = object.value(QStringLiteral("seconds"));
    const QJsonValue result = object.value(QStringLiteral("result"));
    const QJsonValue error = object.value(QStringLiteral("error"));
    // Each key must have the type toJson writes, and only the error key may be absent. An object
    // of any other shape is rejected whole, not patched.
    if (!file.isString() || !printer.isString() || !cpuId.isString() ||
        !started.isString() || !seconds.isDouble() || !result.isString() || !(error.isUndefined() || error.isDouble()))
        return std::nullopt;
    OrraPrintRecord record;
    record.file = file.toString();
    record.printer = printer.toString();
    record.cpuId = cpuId.toString();
    // Qt::ISODate also reads the milliseconds that toJson writes. A date that does not parse
    // rejects the record.
    record.started = QDateTime::fromString(started.toString(), Qt::ISODate);
    if (!record.started.isValid())
        return std::nullopt;
    const double length = seconds.toDouble();
    // Written as a negated range so that NaN fails too. Negative or absurdly large lengths are
    // rejected before the cast to qint64.
    if (!(length >= 0 && length < 1e12))
        return std::nullopt;
    record.seconds = qint64(length);
    const QString word = result.toString();
    bool known = false;
    // Compares against every word from Finished to ConnectionLost. The words are distinct, so at
    // most one matches.
    for (int i = Finished; i <= ConnectionLost; ++i) {
        if (word == QLatin1String(kResultWords[i])) {
            record.result = Result(i);
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    // Zero when the key is absent.
    record.errorCode = error.toInt();
    return record;
}

bool OrraPrintRecord::samePrint(const OrraPrintRecord& other) const {
    // A CPU id is required, so two prints from printers of unknown identity never count as one.
    // The name and result may differ, because the end of a print replaces its connection-lost
    // record.
    return !cpuId.isEmpty() && cpuId == other.cpuId && started == other.started && file == other.file;
}

bool OrraPrintRecord::operator==(const OrraPrintRecord& other) const {
    return file == other.file && printer == other.printer && cpuId == other.cpuId && started == other.started &&
           seconds == other.seconds && result == other.result && errorCode == other.errorCode &&
           picture == other.picture && filamentMm == other.filamentMm && filamentG == other.filamentG &&
           filamentCm3 == other.filamentCm3 && filamentType == other.filamentType &&
           plannedSeconds == other.plannedSeconds;
}

namespace {

// Amounts a slicer writes are positive and finite; anything else is no amount at all.
std::optional<double> amount(const std::optional<double>& value) {
    // Negative values, zero, NaN (every comparison fails) and values of 1e12 or more all give
    // nothing.
    if (value && *value > 0 && *value < 1e12)
        return value;
    return std::nullopt;
}

} // namespace

void OrraPrintRecord::takeMetadata(const OrraJobMetadata& metadata) {
    const KorvoSlicerMetadata& slicer = metadata.slicer;
    // Every field is overwritten, so an amount the slicer left out also clears one taken earlier.
    filamentMm = amount(slicer.filament_mm);
    filamentG = amount(slicer.filament_g);
    filamentCm3 = amount(slicer.filament_cm3);
    filamentType = QString::fromStdString(slicer.filament_type);
    // The estimate passes the same check as the amounts and is truncated to whole seconds. An
    // invalid estimate clears the planned time.
    if (const std::optional<double> planned = amount(slicer.estimated_seconds))
        plannedSeconds = qint64(*planned);
    else
        plannedSeconds.reset();
    // Cleared before the check, so a job without a picture leaves none from an earlier job.
    picture.clear();
    if (metadata.picture.isNull())
        return;
    // Every print keeps its picture in the database: a small one, and none at all if even that is large
    // (a picture of noise compresses badly).
    QImage small = metadata.picture;
    // Tries 96, 48 and 24 pixels a side, halving the bound each round and scaling down, with
    // aspect kept, only when the image exceeds it. The first PNG within kMaxPictureBytes is kept.
    // If even the 24-pixel one is too large, the record has no picture.
    for (int side = kPictureSide; side >= kPictureSide / 4; side /= 2) {
        if (small.width() > side || small.height() > side)
            small = small.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        // The PNG is written into an in-memory buffer that fills png.
        buffer.open(QIODevice::WriteOnly);
        if (small.save(&buffer, "PNG") && png.size() <= kMaxPictureBytes) {
            picture = png;
            return;
        }
    }
}

bool OrraPrintRecord::hasMetadata() const {
    // True if any one slicer value is present.
    return !picture.isEmpty() || filamentMm || filamentG || filamentCm3 || !filamentType.isEmpty() || plannedSeconds;
}

void OrraPrintRecord::takeMetadataOf(const OrraPrintRecord& other) {
    // All six values are copied together, absent ones included, so a record never mixes the values
    // of two jobs.
    picture = other.picture;
    filamentMm = other.filamentMm;
    filamentG = other.filamentG;
    filamentCm3 = other.filamentCm3;
    filamentType = other.filamentType;
    plannedSeconds = other.plannedSeconds;
}

QImage OrraPrintRecord::pictureImage() const {
    QImage image;
    // A decoding failure leaves the image null, the same as having no picture.
    if (!picture.isEmpty())
        image.loadFromData(picture, "PNG");
    return image;
}

QString OrraPrintRecord::filamentText() const {
    const QLocale locale;
    QStringList amounts;
    // Grams come first, then length in metres converted from millimetres. Volume is shown only
    // when no length is known. For example, 12.3 g, 4100 mm and PLA read "12.3 g, 4.10 m PLA",
    // with the locale's decimal sign.
    if (filamentG)
        amounts.append(tr("%1 g").arg(locale.toString(*filamentG, 'f', 1)));
    if (filamentMm)
        amounts.append(tr("%1 m").arg(locale.toString(*filamentMm / 1000.0, 'f', 2)));
    else if (filamentCm3)
        amounts.append(tr("%1 cm³").arg(locale.toString(*filamentCm3, 'f', 1)));
    if (amounts.isEmpty())
        return QString();
    const QString text = amounts.join(QStringLiteral(", "));
    // A filament type with no amount is not shown.
    return filamentType.isEmpty() ? text : tr("%1 %2").arg(text, filamentType);
}

QString OrraPrintRecord::plannedText() const {
    // Uses the same wording as the real duration, so the two columns read alike.
    return plannedSeconds ? durationText(*plannedSeconds) : QString();
}
