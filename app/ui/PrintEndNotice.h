// A line just above the status bar that tells how the last print ended, until the owner dismisses it.
#pragma once

#include "printers/OrraPrintRecord.h"

#include <QFrame>

#include <memory>

namespace Ui {
class PrintEndNotice;
}

// Not a message box: the end of a print needs no answer, and boxes for prints ending one after another
// would pile up over the window.
class PrintEndNotice : public QFrame {
    Q_OBJECT
public:
    explicit PrintEndNotice(QWidget* parent = nullptr);
    ~PrintEndNotice() override;

    // Replaces what an earlier print's end said.
    // title: the record's own, or one that also names the printer when several are attached.
    // offerPlateClear: the printer's next queued job waits for the owner's word that the plate is clear.
    void showEnd(const OrraPrintRecord& record, const QString& title, bool offerPlateClear = false);
    QString text() const;

signals:
    // The owner says the plate of the printer whose print ended (by its CPU id) is clear.
    void plateCleared(const QString& cpuId);

private:
    std::unique_ptr<Ui::PrintEndNotice> ui;
    QString m_cpuId;
};
