// The page of print statistics: totals, a chart of filament by month and a line per printer.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class OrraPrintHistory;

namespace Ui {
class PrintStatisticsWidget;
}

class PrintStatisticsWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrintStatisticsWidget(QWidget* parent = nullptr);
    ~PrintStatisticsWidget() override;

    void setHistory(OrraPrintHistory* history);

signals:
    void back();

protected:
    // Worked out when shown and on each print while shown, not on every print while hidden.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::unique_ptr<Ui::PrintStatisticsWidget> ui;
    QPointer<OrraPrintHistory> m_history;
};
