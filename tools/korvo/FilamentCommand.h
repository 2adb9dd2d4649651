// korvo load and korvo unload: starts the printer's filament sequence and stays with it to the end.
#pragma once

class Output;
class PrinterSession;

class FilamentCommand {
public:
    enum class Direction { Load, Unload };

    FilamentCommand(PrinterSession& session, Output& output);
    void run(Direction direction);

private:
    PrinterSession& session_;
    Output& output_;
};
