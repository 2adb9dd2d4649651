// A bar chart of the filament printed each month, drawn with QPainter.
#pragma once

#include "printers/OrraPrintStatistics.h"

#include <QList>
#include <QWidget>

// Shows the last kShownMonths months of the figures, oldest on the left, each bar labelled with its month
// and amount. Its accessible description reads the same figures out.
class FilamentChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownMonths = 12;

    explicit FilamentChart(QWidget* parent = nullptr);

    void setFigures(const OrraPrintStatistics& figures);
    // The bars shown, oldest first: "Mar 2026: 31 g".
    QStringList barTexts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString amountText(double amount) const;

    QList<OrraPrintStatistics::Month> m_months;
    bool m_grams = true;
};
