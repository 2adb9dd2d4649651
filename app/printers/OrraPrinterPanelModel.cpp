// The home page's printer panel, decided from the printer's facts alone.
#include "printers/OrraPrinterPanelModel.h"

#include "printers/OrraPrinterPresentation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QtGlobal>

namespace {

QString tr(const char* text, int n = -1) {
    return QCoreApplication::translate("PrinterPanel", text, nullptr, n);
}

// What the panel shows for a figure nobody knows yet.
const QString kNone = QStringLiteral("\u2013");

bool isHoming(OrraDevice::State state) {
    switch (state) {
    case OrraDevice::HomingInit:
    case OrraDevice::HomingHeating:
    case OrraDevice::HomingCooling:
    case OrraDevice::HomingXY:
    case OrraDevice::HomingZRough:
    case OrraDevice::HomingZFine:
    case OrraDevice::HomingComplete:
        return true;
    default:
        return false;
    }
}

// Whether the printer holds a job: homing counts only when the report names one, since the printer
// also homes on its own after power-up.
bool hasJob(const OrraPrinterPanelModel::Facts& facts) {
    return OrraPrinterPresentation::holdsJob(facts.state) ||
           (isHoming(facts.state) && !(facts.file.isEmpty() && facts.jobId.isEmpty()));
}

// States in which the estimate counts down with the clock.
bool runningBuild(OrraDevice::State state) {
    return state == OrraDevice::Building || state == OrraDevice::Unpaused;
}

bool heldBuild(OrraDevice::State state) {
    return state == OrraDevice::Pausing || state == OrraDevice::Paused || state == OrraDevice::OutOfFilament;
}

QString celsius(double value) {
    return QString::number(value, 'f', 0);
}

} // namespace

QString OrraPrinterPanelModel::stateWords(OrraDevice::State state) {
    // The status line's words, without the figures the panel shows on their own; one set of texts for
    // both, so they never disagree.
    if (state == OrraDevice::Building)
        return tr("Printing");
    if (state == OrraDevice::Disconnected)
        return OrraPrinterPresentation::statusText(state, 0, 0, -1);
    return OrraPrinterPresentation::statusText(state, 1, 0, -1);
}

QString OrraPrinterPanelModel::durationText(qint64 ms) {
    if (ms <= 0)
        return QString();
    if (ms < 60000)
        return tr("less than a minute");
    const qint64 minutes = ms / 60000;
    if (minutes < 60)
        return tr("%n min", int(minutes));
    return tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString OrraPrinterPanelModel::endText(const QDateTime& now, qint64 remainingMs) {
    if (remainingMs <= 0)
        return QString();
    const QDateTime end = now.addMSecs(remainingMs);
    // Seconds would only suggest a precision the estimate does not have.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    const QString time = QLocale().toString(end.time(), format);
    const qint64 days = now.date().daysTo(end.date());
    if (days == 0)
        return time;
    if (days == 1)
        return tr("tomorrow %1").arg(time);
    return tr("%1 %2").arg(QLocale().toString(end.date(), QLocale::ShortFormat), time);
}

QString OrraPrinterPanelModel::filamentUseText(double grams, double mm) {
    // A tenth of a gram matters on a small part, not on a spool's worth.
    const QString weight = grams > 0 ? tr("%1 g").arg(QString::number(grams, 'f', grams < 10 ? 1 : 0)) : QString();
    const QString length = mm > 0 ? tr("%1 m").arg(QString::number(mm / 1000.0, 'f', 2)) : QString();
    if (!weight.isEmpty() && !length.isEmpty())
        return tr("%1 (%2)").arg(weight, length);
    return weight.isEmpty() ? length : weight;
}

QString OrraPrinterPanelModel::filamentText(const QString& reported) {
    if (reported.isEmpty())
        return kNone;
    if (reported == QLatin1String("LOADED"))
        return tr("Loaded");
    if (reported == QLatin1String("UNLOADED"))
        return tr("Not loaded");
    return reported;
}

QString OrraPrinterPanelModel::buildPlateText(const QString& reported) {
    if (reported.isEmpty())
        return kNone;
    if (reported == QLatin1String("PRESENT"))
        return tr("In place");
    if (reported == QLatin1String("MISSING") || reported == QLatin1String("ABSENT"))
        return tr("Missing");
    return reported;
}

QString OrraPrinterPanelModel::cancelQuestion() {
    return tr("Cancel this print?\n\nThe part cannot be resumed: the printer stops now, and the print "
              "has to start again from the beginning.");
}

QString OrraPrinterPanelModel::name(const Facts& facts) {
    if (!facts.storeName.isEmpty())
        return facts.storeName;
    if (!facts.model.isEmpty())
        return tr("%1 on port %2").arg(facts.model).arg(facts.port);
    return tr("Printer on port %1").arg(facts.port);
}

OrraPrinterPanelModel::View OrraPrinterPanelModel::view(const Facts& facts, const QDateTime& now) {
    View view;
    const OrraDevice::State state = facts.state;
    view.visible = state != OrraDevice::Disconnected;

    view.name = name(facts);
    view.state = stateWords(state);

    const bool job = hasJob(facts);
    view.jobShown = job;
    view.progress = job ? qBound(0, facts.progress, 100) : 0;
    view.progressText = job ? tr("%1%").arg(view.progress) : QString();
    // The printer names every job it receives after its own counter ("job1.gcode"); the owner knows the
    // file by the name he sent.
    const QString file = facts.sentFile.isEmpty() ? facts.file : QFileInfo(facts.sentFile).fileName();
    view.file = job && !file.isEmpty() ? file : kNone;
    view.elapsed = job && facts.elapsedSeconds > 0 ? durationText(qint64(facts.elapsedSeconds) * 1000) : kNone;
    // The last lines of a file can take a while after the printer has read its last byte: done by the
    // estimate, not yet by the printer.
    const bool finishing = state == OrraDevice::Building && (facts.progress >= 100 || facts.remainingMs == 0);
    if (job && finishing)
        view.left = tr("finishing");
    else if (job && (runningBuild(state) || heldBuild(state)) && facts.remainingMs > 0)
        view.left = durationText(facts.remainingMs);
    else if (state == OrraDevice::Building)
        view.left = tr("estimating");
    else
        view.left = kNone;
    // A held print ends whenever the owner resumes it; a clock time would only drift.
    if (job && runningBuild(state) && facts.remainingMs > 0)
        view.endsAt = endText(now, facts.remainingMs);
    else if (job && heldBuild(state))
        view.endsAt = tr("when resumed");
    else
        view.endsAt = kNone;

    const bool reporting = state != OrraDevice::Disconnected && state != OrraDevice::Unknown;
    if (reporting && facts.targetTemperature > 0)
        view.temperature = tr("%1 / %2 °C").arg(celsius(facts.temperature), celsius(facts.targetTemperature));
    else if (reporting)
        view.temperature = tr("%1 °C").arg(celsius(facts.temperature));
    else
        view.temperature = kNone;
    view.gaugeValue = reporting ? qBound(0, qRound(facts.temperature * 100.0), kGaugeMaximum) : 0;
    view.filament = reporting ? filamentText(facts.filament) : kNone;
    view.buildPlate = reporting ? buildPlateText(facts.buildPlate) : kNone;
    const QString use = filamentUseText(facts.filamentGrams, facts.filamentMm);
    view.jobFilament = job && !use.isEmpty() ? use : kNone;

    if (facts.requestFailed)
        view.note = tr("The printer did not take the request. Check its cable and try again.");

    const bool free = !facts.requestPending;
    view.pause = free && state == OrraDevice::Building;
    view.resume = free && state == OrraDevice::Paused;
    // While it takes an upload the printer would read the abort as part of the job.
    view.cancel = free && job && state != OrraDevice::FileRx;
    view.printFile = OrraPrinterPresentation::controls(state, facts.fwValid).printFile;
    return view;
}
