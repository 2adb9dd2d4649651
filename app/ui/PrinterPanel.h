// The home page's printer panel: the attached printer's job at a glance, with pause, resume and cancel.
#pragma once

#include "printers/OrraDevice.h"

#include <QDateTime>
#include <QFrame>
#include <QFuture>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>

class OrraPrintTimeEstimator;

namespace Ui {
class PrinterPanel;
}

// Thin: OrraPrinterPanelModel decides every text and which control works; the panel gathers the facts
// from the device and the estimator, shows the model's answer and sends the owner's requests.
class PrinterPanel : public QFrame {
    Q_OBJECT
public:
    explicit PrinterPanel(QWidget* parent = nullptr);
    ~PrinterPanel() override;

    // The printer shown; the registry's null device shows nothing and hides the panel.
    void setDevice(QSharedPointer<OrraDevice> device);
    // The estimate of the time left; it must outlive the panel or be replaced before it goes.
    void setEstimator(const OrraPrintTimeEstimator* estimator);
    // The printer's name at the store while it is linked to the signed-in account; empty otherwise.
    void setStoreName(const QString& name);
    // Where "now" comes from for the end time; the local wall clock unless replaced (tests).
    void setClock(std::function<QDateTime()> now);
    // Shows the small "keeping this PC awake" mark while a sleep lock is held, naming the work in its tip.
    void setKeepingAwake(bool awake, const QStringList& works);
    // The queue's line for this printer ("Next: bracket.gcode — waiting for a clear plate"), empty for none,
    // and whether its next job waits for the owner's word that the plate is clear.
    void setQueueLine(const QString& line, bool plateClearWanted);

signals:
    // The owner asked to print a file; the window runs the same flow as its other print button.
    void printFileRequested();
    // The owner confirmed Cancel and it reached the printer: the print ends by the owner's wish.
    void cancelSent(OrraDevice* device);
    // The owner says the build plate of the printer shown is clear.
    void plateCleared();

public slots:
    void refresh();

private slots:
    void on_panelPauseButton_clicked();
    void on_panelResumeButton_clicked();
    void on_panelCancelButton_clicked();
    void on_panelPrintFileButton_clicked();
    void on_panelPlateClearButton_clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFile();
    void showPicture();
    void send(QFuture<bool> request);
    void stateChanged();

    std::unique_ptr<Ui::PrinterPanel> ui;
    QSharedPointer<OrraDevice> m_device;
    QPointer<const OrraPrintTimeEstimator> m_estimator;
    std::function<QDateTime()> m_now;
    QString m_storeName;
    bool m_requestPending = false;
    bool m_requestFailed = false;
    QString m_fileText;
};
