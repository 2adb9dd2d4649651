// korvo list: the vendor's devices on the bus, printers and printers in firmware-update mode.
#pragma once

class Output;
class PrinterSession;

class ListCommand {
public:
    ListCommand(PrinterSession& session, Output& output);
    void run();

private:
    PrinterSession& session_;
    Output& output_;
};
