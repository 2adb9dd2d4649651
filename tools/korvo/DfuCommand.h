// korvo dfu: printers in firmware-update mode, and writing a firmware image into one through dfu-util.
#pragma once

#include <string>

class Output;

class DfuCommand {
public:
    explicit DfuCommand(Output& output);
    void list();
    // serial may be empty when exactly one printer is in firmware-update mode.
    void flash(const std::string& image, const std::string& serial);

private:
    Output& output_;
};
