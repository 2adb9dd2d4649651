// The print flow's steps: file check on a worker, questions, fresh status, upload, outcome.
#include "printers/OrraPrintFlow.h"

#include "printers/OrraDevice.h"
#include "printers/OrraJobMetadata.h"
#include "printers/OrraJobSend.h"
#include "printers/OrraPrintAsker.h"
#include "printers/OrraPrintFileCheck.h"
#include "printers/OrraPrintWatch.h"
#include "printers/OrraPrinterPresentation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

namespace {
Q_LOGGING_CATEGORY(lcPrintFlow, "OrraPrintFlow")

QString text(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}
} // namespace

OrraPrintFlow::OrraPrintFlow(QSharedPointer<OrraDevice> device, OrraPrintWatch* watch, OrraPrintAsker* asker,
                             QObject* parent)
    : QObject(parent), m_device(std::move(device)), m_watch(watch), m_asker(asker),
      m_failureText(text("The file could not be sent to the printer:\n%1")) {
    qRegisterMetaType<KorvoJobFileCheck::JobFile>("KorvoJobFileCheck::JobFile");
    m_statusTimeout.setSingleShot(true);
    m_statusTimeout.setInterval(kStatusAnswerMs);
    connect(&m_statusTimeout, &QTimer::timeout, this, [this] {
        disconnect(m_statusAnswer);
        finish(Refused, text("The printer did not answer. Nothing was sent."));
    });
}

OrraPrintFlow::~OrraPrintFlow() {
    // A flow that goes with its window does not leave an upload running for nobody to see.
    if (m_sender && !m_sender->isDone() && !m_sender->hasFailed())
        m_sender->cancel();
}

void OrraPrintFlow::setFailureText(const QString& failureText) {
    m_failureText = failureText;
}

QSharedPointer<OrraDevice> OrraPrintFlow::device() const {
    return m_device;
}

QString OrraPrintFlow::path() const {
    return m_path;
}

std::shared_ptr<const OrraJobMetadata> OrraPrintFlow::metadata() const {
    return m_metadata;
}

struct OrraPrintFlow::FileCheck {
    KorvoJobFileCheck::JobFile file;
    std::shared_ptr<const OrraJobMetadata> metadata;
};

bool OrraPrintFlow::isUploading() const {
    return m_sender && !m_sender->isDone() && !m_sender->hasFailed();
}

void OrraPrintFlow::start(const QString& path) {
    m_path = path;
    if (!m_device || !m_device->isConnected()) {
        finish(Refused, text("The printer is no longer attached. Nothing was sent."));
        return;
    }
    qCInfo(lcPrintFlow) << "Print of" << path << "on port" << int(m_device->port());
    // Opened and read on a worker: a FIFO, a slow network disk or a large file never holds the window. The
    // slicer's comments are read there too, once, from a file that can be sent.
    auto* watcher = new QFutureWatcher<FileCheck>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const FileCheck check = watcher->result();
        m_metadata = check.metadata;
        fileChecked(check.file);
    });
    watcher->setFuture(QtConcurrent::run([path] {
        FileCheck check{KorvoJobFileCheck::InspectJobFile(QFile::encodeName(path).toStdString()), nullptr};
        if (check.file.problem == KorvoJobFileCheck::JobFile::NoProblem)
            check.metadata = OrraJobMetadata::read(path);
        return check;
    }));
}

void OrraPrintFlow::fileChecked(const KorvoJobFileCheck::JobFile& file) {
    // A file that cannot be opened fails as an upload would, in the words of the way the print started.
    if (file.problem == KorvoJobFileCheck::JobFile::CannotOpen) {
        finish(Refused, m_failureText.arg(QString::fromLocal8Bit(KorvoJobFileCheck::ProblemText(file).c_str())));
        return;
    }
    const QString refusal = OrraPrintFileCheck::refusal(m_path, file);
    if (!refusal.isEmpty()) {
        finish(Refused, refusal);
        return;
    }
    if (file.verdict != KorvoJobFileCheck::LooksLikeGcode &&
        !m_asker->confirm(OrraPrintFileCheck::question(m_path, file.verdict))) {
        finish(Declined);
        return;
    }
    askForStatus();
}

void OrraPrintFlow::askForStatus() {
    if (!m_device->isConnected()) {
        finish(Refused, text("The printer is no longer attached. Nothing was sent."));
        return;
    }
    // A printer taking an upload answers no poll; it is busy all the same.
    if (m_device->state() == OrraDevice::FileRx) {
        statusAnswered();
        return;
    }
    // What the window showed at the click may be old by now (a second owner, the store, the printer's own
    // button): the printer's answer after this request decides.
    m_statusAnswer = connect(m_device.data(), &OrraDevice::statusReceived, this, [this] {
        disconnect(m_statusAnswer);
        m_statusTimeout.stop();
        statusAnswered();
    });
    connect(m_device.data(), &OrraDevice::deviceConnected, this, [this](bool connected) {
        if (!connected && m_statusTimeout.isActive()) {
            m_statusTimeout.stop();
            disconnect(m_statusAnswer);
            finish(Refused, text("The printer is no longer attached. Nothing was sent."));
        }
    });
    m_statusTimeout.start();
    m_device->pollStatus();
}

void OrraPrintFlow::statusAnswered() {
    if (!OrraPrinterPresentation::controls(m_device->state(), m_device->isFwValid()).printFile) {
        finish(Refused, text("The printer is busy and takes a file only when it is idle. \"%1\" was not sent.")
                            .arg(QFileInfo(m_path).fileName()));
        return;
    }
    send();
}

void OrraPrintFlow::send() {
    OrraJobSend* sender = m_device->sendJob(m_path);
    if (!sender) {
        finish(Refused, text("Another file is still being sent to the printer. \"%1\" was not sent.")
                            .arg(QFileInfo(m_path).fileName()));
        return;
    }
    m_sender = sender;
    m_device->setJobMetadata(m_metadata);
    if (m_watch)
        m_watch->noteSent(m_device.data(), sender, m_path);
    // The library reports its first progress once the job's header is out: from then on the printer holds
    // (part of) a job of this file.
    connect(sender, &OrraJobSend::progressChanged, this, [this](int percent) {
        m_headerOut = true;
        emit progressChanged(percent);
    });
    connect(sender, &OrraJobSend::done, this, [this, sender] {
        sender->deleteLater();
        // The printer's answer to the job comes with its next report: ask now rather than at the next poll.
        m_device->pollStatus();
        QTimer::singleShot(100, m_device.data(), &OrraDevice::pollStatus);
        finish(Sent);
    });
    connect(sender, &OrraJobSend::failed, this, [this, sender](const QString& message) {
        sender->deleteLater();
        uploadFailed(message);
    });
    emit uploadStarted();
}

void OrraPrintFlow::cancelUpload() {
    if (isUploading())
        m_sender->cancel();
}

void OrraPrintFlow::uploadFailed(const QString& message) {
    const bool cancelled = m_sender && m_sender->wasCancelled();
    const bool changed = m_sender && m_sender->fileChanged();
    if (cancelled) {
        // Only now has the cancel reached the printer, as an upload that stops; it drops the part it got.
        if (m_headerOut)
            noteCancelOnceHeld();
        finish(Cancelled);
        return;
    }
    if (changed && m_headerOut) {
        finish(Failed, text("\"%1\" changed while it was being sent; is it still being written? The printer was "
                            "told to drop the job. Print the file again once it is complete.")
                           .arg(QFileInfo(m_path).fileName()));
        return;
    }
    finish(Failed, m_failureText.arg(message));
}

// The end-of-print watch follows the job from the printer's reports; a cancel counts for the job it holds.
void OrraPrintFlow::noteCancelOnceHeld() {
    if (!m_watch)
        return;
    OrraDevice* device = m_device.data();
    if (OrraPrinterPresentation::holdsJob(device->state())) {
        m_watch->noteCancel(device);
        return;
    }
    // The report of the upload's start has not been seen yet: the next change of state is that job's (the
    // watch, connected before, has seen it by then), or the printer holds none.
    QPointer<OrraPrintWatch> watch = m_watch;
    auto next = std::make_shared<QMetaObject::Connection>();
    *next = connect(device, &OrraDevice::stateChanged, watch, [watch, device, next](OrraDevice::State state) {
        QObject::disconnect(*next);
        if (OrraPrinterPresentation::holdsJob(state))
            watch->noteCancel(device);
    });
}

void OrraPrintFlow::finish(Outcome outcome, const QString& tell) {
    if (m_finished)
        return;
    m_finished = true;
    qCInfo(lcPrintFlow) << "Print of" << m_path << "ends:" << outcome;
    if (!tell.isEmpty())
        m_asker->tell(tell);
    emit finished(outcome);
}
