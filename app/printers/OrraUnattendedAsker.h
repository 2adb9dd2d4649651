// How a print that nobody started at the screen answers the print flow's questions.
#pragma once

#include "printers/OrraPrintAsker.h"

#include <QString>

// Queued jobs and prints sent by slicers start while nobody may be at the screen: every question gets its
// cautious answer, No, and what the flow said is kept so the caller can pass it on. One per flow.
class OrraUnattendedAsker : public OrraPrintAsker {
public:
    // `who` names the kind of print in the log ("A queued print", "A print from a slicer").
    explicit OrraUnattendedAsker(QString who);

    bool confirm(const QString& text) override;
    void tell(const QString& text) override;

    // The last question or refusal the flow gave; empty when it said nothing.
    QString told() const { return m_told; }

private:
    QString m_who;
    QString m_told;
};
