// The page of past prints: picture and file, printer, start, real and planned time, filament and result, printing
// a file again, and the statistics of every print.
#pragma once

#include <QWidget>

#include <memory>

class OrraPrintHistory;
class OrraPrintHistoryModel;

namespace Ui {
class PrintHistoryWidget;
}

class PrintHistoryWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrintHistoryWidget(QWidget* parent = nullptr);
    ~PrintHistoryWidget() override;

    void setHistory(OrraPrintHistory* history);
    // Whether the printer shown can take a job now (as for Print File).
    void setPrinterReady(bool ready);

signals:
    void back();
    // The owner asked to print the file of the selected row once more, on the printer with the CPU id
    // (empty when the row does not say).
    void printAgain(QString path, QString cpuId);

protected:
    // A file may have gone since the page was last shown.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateControls();
    int selectedRow() const;

    std::unique_ptr<Ui::PrintHistoryWidget> ui;
    OrraPrintHistoryModel* m_model = nullptr;
    bool m_printerReady = false;
};
