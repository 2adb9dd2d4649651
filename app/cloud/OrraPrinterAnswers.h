// The store's answers about one printer, kept for that printer while the window shows another.
#pragma once

#include "cloud/OrraUpdateInfo.h"

#include <QHash>
#include <QString>

#include <optional>

// Every request about a printer names it by its CPU id, and so does its answer; the window shows one printer
// at a time, and the owner may turn to another before the store answers. An answer is applied only to the
// printer it was asked for: a firmware image offered for one printer must never reach another.
class OrraPrinterAnswers {
public:
    // Whether an answer asked for answerCpuId may be applied while the printer with shownCpuId is shown.
    static bool forShown(const QString& answerCpuId, const QString& shownCpuId);

    // Keeps a firmware answer for its printer until it is shown again; a later answer replaces it.
    void keepFirmware(const OrraUpdateInfo& info);
    // The answer kept for the printer, handed out once.
    std::optional<OrraUpdateInfo> takeFirmware(const QString& cpuId);

    // The name the owner gave the printer at the store when linking it; an empty name forgets it (unlinked).
    void setStoreName(const QString& cpuId, const QString& name);
    QString storeName(const QString& cpuId) const;

private:
    QHash<QString, OrraUpdateInfo> m_firmware;
    QHash<QString, QString> m_storeNames;
};
