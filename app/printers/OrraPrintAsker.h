// How a print asks the owner what must be asked and tells him what went wrong.
#pragma once

#include <QString>

// Each way of starting a print answers in its own way (the main window and the test print through the
// program's message boxes); the print flow decides what is asked and when.
class OrraPrintAsker {
public:
    virtual ~OrraPrintAsker();

    // A question whose cautious answer is No; true only for an explicit Yes.
    virtual bool confirm(const QString& text) = 0;
    // A refusal or a failure, said plainly.
    virtual void tell(const QString& text) = 0;
};
