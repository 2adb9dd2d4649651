// Which of several attached printers the window acts on, and the list of them with their entries.
#pragma once

#include "printers/OrraPrinterNaming.h"
#include "printers/OrraPrinterPanelModel.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <cstdint>
#include <memory>

class OrraDevice;
class OrraDeviceRegistry;
class OrraJobMetadata;
class OrraPrintTimeEstimator;
class QSettings;

// The owner's choice is kept by CPU id, so it survives re-plugging into another port and restarts. With one
// printer attached that printer is shown whatever was chosen; with several and no choice among them none
// is, as before the list existed.
class OrraPrinterChoice : public QObject {
    Q_OBJECT
public:
    static constexpr uint8_t kNone = 255;
    // The side of the job pictures the entries carry: a line's height.
    static constexpr int kPictureSide = 32;

    using Entry = OrraPrinterNaming::Entry;

    // The port to show among the active ports: the only one, or the one whose CPU id was chosen; kNone
    // when there is none or the choice is not among several.
    static uint8_t pick(const QVector<uint8_t>& ports, const QHash<uint8_t, QString>& cpuIds,
                        const QString& chosenCpuId);

    OrraPrinterChoice(OrraDeviceRegistry* registry, QSettings* settings, QObject* parent = nullptr);

    // The port to show for these active ports, by the remembered choice.
    uint8_t portFor(const QVector<uint8_t>& ports) const;
    QString chosenCpuId() const;
    // The list is worth showing only when there is something to choose between.
    bool listShown() const;
    // Every active printer, by name, then port.
    QVector<Entry> entries() const;
    // The list's name for the printer on the port.
    QString nameOf(uint8_t port) const;
    // Every active printer has an estimate of its own, kept whichever printer is shown; null for a port
    // that is not active.
    const OrraPrintTimeEstimator* estimatorFor(uint8_t port) const;

public slots:
    // The owner's choice; remembered for the printer's CPU id. A port that is not active changes nothing.
    void choose(uint8_t port);

signals:
    // The remembered choice changed: the window shows portFor(active ports) from now on.
    void choiceChanged();
    // Something an entry shows changed; several changes close together come as one.
    void entriesChanged();

private:
    void follow(const QVector<uint8_t>& ports);
    OrraPrinterPanelModel::Facts factsOf(uint8_t port) const;
    QImage pictureOf(uint8_t port) const;

    OrraDeviceRegistry* m_registry;
    QSettings* m_settings;
    // Owned as children.
    QHash<uint8_t, OrraPrintTimeEstimator*> m_estimators;
    // A burst of status reports from several printers redraws the list once.
    QTimer m_coalesce;
    // Each printer's job picture at the list's size, made once per job rather than on every report.
    struct Picture {
        std::weak_ptr<const OrraJobMetadata> job;
        QImage small;
    };
    mutable QHash<uint8_t, Picture> m_pictures;
};
