// Runs the test print: uploads the bundled test file, then follows calibration and printing to the end.
#pragma once

#include "printers/OrraDevice.h"
#include "printers/OrraTestPrintSteps.h"
#include "ui/PrintAsker.h"

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

class OrraPrintFlow;
class OrraPrintTimeEstimator;
class OrraPrintWatch;
class QProgressDialog;

namespace Ui {
class TestPrintDialog;
}

class TestPrintDialog : public QDialog {
    Q_OBJECT
public:
    // How often the printer is asked for its state while the print is under way.
    static constexpr int kPollMsec = 2000;

    TestPrintDialog(QSharedPointer<OrraDevice> device, QWidget* parent = nullptr);
    // The watch records the test print in the history under the file it sends.
    TestPrintDialog(QSharedPointer<OrraDevice> device, OrraPrintWatch* watch, QWidget* parent = nullptr);
    ~TestPrintDialog() override;

    // The test file "testPrint.gcode": with the installed program's data (<prefix>/share/vantix), else
    // beside the program, where the build tree keeps it.
    static QString testFilePath();

public slots:
    void setupRetina();
    void onPrinterState(OrraDevice::State state);
    void onPrintProgress(int progress);
    void onTempChanged(double celsius);
    void onError();
    void on_nextButton_clicked();
    void on_mainStack_currentChanged();

private:
    void startUpload();
    void uploadEnded(bool sent);
    OrraTestPrintSteps::Page currentPage() const;

    Ui::TestPrintDialog* ui;
    QSharedPointer<OrraDevice> m_device;
    OrraPrintTimeEstimator* m_estimator;
    QTimer m_pollTimer;
    OrraPrintWatch* m_watch = nullptr;
    PrintAsker m_asker;
    QPointer<OrraPrintFlow> m_job;
    QPointer<QProgressDialog> m_progress;
};
