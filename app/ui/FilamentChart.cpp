// Draws the filament by month as bars scaled to the largest month.
#include "ui/FilamentChart.h"

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Used both as the gap around the drawing area and as the space between neighbouring bars.
constexpr int kMargin = 6;
// Few months would otherwise make bars as wide as the page.
constexpr double kWidestSlot = 72;

} // namespace

FilamentChart::FilamentChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FilamentChart::setFigures(const OrraPrintStatistics& figures) {
    m_grams = figures.inGrams();
    // Keeps only the newest kShownMonths entries: with 15 months, mid(3) keeps the last 12; with 5
    // months, max(0, -7) is 0 and all are kept.
    m_months = figures.months.mid(std::max(0, int(figures.months.size()) - kShownMonths));
    // The description uses the same texts as barTexts, joined by semicolons, or the empty-chart
    // message when there are no months.
    setAccessibleDescription(m_months.isEmpty() ? tr("No filament printed yet")
                                                : barTexts().join(QStringLiteral("; ")));
    update();
}

QString FilamentChart::amountText(double amount) const {
    const QLocale locale;
    // Amounts below 10 get one decimal and larger ones none, so 4.25 reads as "4.3 g" and 31.6 as
    // "32 g" in grams mode.
    return m_grams ? tr("%1 g").arg(locale.toString(amount, 'f', amount < 10 ? 1 : 0))
                   : tr("%1 m").arg(locale.toString(amount, 'f', amount < 10 ? 1 : 0));
}

QStringList FilamentChart::barTexts() const {
    QStringList texts;
    const QLocale locale;
    for (const OrraPrintStatistics::Month& month : m_months)
        texts.append(tr("%1: %2").arg(locale.toString(month.month, QStringLiteral("MMM yyyy")),
                                      amountText(m_grams ? month.grams : month.metres)));
    return texts;
}

QSize FilamentChart::sizeHint() const {
    return QSize(480, 180);
}

QSize FilamentChart::minimumSizeHint() const {
    return QSize(240, 120);
}

void FilamentChart::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (m_months.isEmpty()) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(area, Qt::AlignCenter, tr("No filament printed yet"));
        return;
    }
    // The largest amount sets the scale; it stays 0 when every month is empty, and then every bar
    // gets zero height instead of dividing by zero.
    double largest = 0;
    for (const OrraPrintStatistics::Month& month : m_months)
        largest = std::max(largest, m_grams ? month.grams : month.metres);
    const int textHeight = metrics.height();
    // A line for the amount above each bar and one for the month below it.
    const int barBottom = area.bottom() - textHeight;
    // Height left for bars between the month line and the amount line above the tallest bar, at
    // least 1 pixel on a tiny widget.
    const int barSpace = std::max(1, barBottom - area.top() - textHeight);
    // Each month gets an equal slot, capped at kWidestSlot: 12 months in 600 pixels give 50 each,
    // while 3 months in 600 pixels give 72 instead of 200.
    const double slot = std::min(kWidestSlot, double(area.width()) / m_months.size());
    const QColor bar = palette().color(QPalette::Highlight);
    const QLocale locale;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawLine(area.left(), barBottom, area.right(), barBottom);
    for (int i = 0; i < m_months.size(); ++i) {
        const OrraPrintStatistics::Month& month = m_months.at(i);
        const double amount = m_grams ? month.grams : month.metres;
        const int left = area.left() + int(i * slot);
        // The slot less kMargin keeps a gap between bars; the kMargin / 2 offset below centres the
        // bar in its slot.
        const int width = std::max(1, int(slot) - kMargin);
        // Example: with barSpace 100 and a largest month of 40 g, a 10 g month gets a bar 25
        // pixels high.
        const int height = largest > 0 ? int(barSpace * amount / largest) : 0;
        const QRect column(left + kMargin / 2, barBottom - height, width, height);
        painter.fillRect(column, bar);
        const QRect above(left, column.top() - textHeight, int(slot), textHeight);
        // Empty months get no amount label, only their month name below.
        if (amount > 0)
            painter.drawText(above, Qt::AlignHCenter | Qt::AlignBottom,
                             metrics.elidedText(amountText(amount), Qt::ElideRight, int(slot)));
        const QRect below(left, barBottom, int(slot), textHeight);
        painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop,
                         metrics.elidedText(locale.toString(month.month, QStringLiteral("MMM")), Qt::ElideRight,
                                            int(slot)));
    }
}
