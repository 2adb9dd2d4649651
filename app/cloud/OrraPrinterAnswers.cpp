// Store answers held per printer, by CPU id.
#include "cloud/OrraPrinterAnswers.h"

bool OrraPrinterAnswers::forShown(const QString& answerCpuId, const QString& shownCpuId) {
    // Exact text comparison: an answer asked with an empty id matches only while the shown
    // printer's id is empty as well.
    return answerCpuId == shownCpuId;
}

void OrraPrinterAnswers::keepFirmware(const OrraUpdateInfo& info) {
    // One that names no printer could be anybody's.
    if (!info.cpuId().isEmpty())
        m_firmware.insert(info.cpuId(), info);
}

std::optional<OrraUpdateInfo> OrraPrinterAnswers::takeFirmware(const QString& cpuId) {
    const auto found = m_firmware.find(cpuId);
    // An empty id never finds an answer, in step with keepFirmware, which stores none under an
    // empty key.
    if (cpuId.isEmpty() || found == m_firmware.end())
        return std::nullopt;
    // Copied out before the erase, so a second call for the same id returns nullopt.
    const OrraUpdateInfo info = found.value();
    m_firmware.erase(found);
    return info;
}

void OrraPrinterAnswers::setStoreName(const QString& cpuId, const QString& name) {
    if (cpuId.isEmpty())
        return;
    if (name.isEmpty())
        m_storeNames.remove(cpuId);
    else
        m_storeNames.insert(cpuId, name);
}

QString OrraPrinterAnswers::storeName(const QString& cpuId) const {
    return m_storeNames.value(cpuId);
}
