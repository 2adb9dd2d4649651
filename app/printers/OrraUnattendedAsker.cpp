// The cautious answers of an unattended print, logged so the owner can read later what was refused.
#include "printers/OrraUnattendedAsker.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcUnattended, "OrraUnattendedAsker")
}

OrraUnattendedAsker::OrraUnattendedAsker(QString who) : m_who(std::move(who)) {}

bool OrraUnattendedAsker::confirm(const QString& text) {
    qCInfo(lcUnattended).noquote() << m_who << "asks, and nobody is there to say Yes:" << text;
    m_told = text;
    return false;
}

void OrraUnattendedAsker::tell(const QString& text) {
    qCWarning(lcUnattended).noquote() << m_who << "was not sent:" << text;
    m_told = text;
}
