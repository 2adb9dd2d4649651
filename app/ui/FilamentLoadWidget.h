// Guides the owner through loading filament, page by page as the printer heats and extrudes.
#pragma once

#include "printers/OrraFilamentSteps.h"
#include "ui/FilamentAssistant.h"

#include <QUrl>

namespace Ui {
class FilamentLoadWidget;
}

class FilamentLoadWidget : public FilamentAssistant {
    Q_OBJECT
    Q_PROPERTY(bool skipBreakWarning READ skipBreakWarning WRITE setSkipBreakWarning NOTIFY skipBreakWarningChanged)
public:
    explicit FilamentLoadWidget(QWidget* parent = nullptr);
    ~FilamentLoadWidget() override;

    // Whether loading starts at once, without the broken-filament warning first.
    bool skipBreakWarning() const;
    // The help article the warning links to; the dialog around the widget hands it in. Without one the
    // link opens nothing.
    void setBrokenFilamentPage(const QUrl& page);
    void start() override;

signals:
    void skipBreakWarningChanged(bool skipBreakWarning);

public slots:
    void setSkipBreakWarning(bool skipBreakWarning);
    void on_closeButton_clicked();
    void on_promptLabel_linkActivated(const QString& link);
    void on_continueButton_clicked();
    void on_failedCloseButton_clicked();
    void printerStateChanged(OrraDevice::State state, OrraDevice::State oldState) override;
    void printerError(OrraDevice::Error error) override;

private:
    void apply(const OrraFilamentSteps::Step& step);

    Ui::FilamentLoadWidget* ui;
    bool m_skipBreakWarning = false;
    QUrl m_brokenFilamentPage;
};
