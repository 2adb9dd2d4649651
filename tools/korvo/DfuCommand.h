// korvo dfu: printers in firmware-update mode, and writing a firmware image into one through dfu-util.
#pragma once

#include <string>

class Output;

class DfuCommand {
public:
    explicit DfuCommand(Output& output);
    void list();
    struct FlashChoices {
        std::string serial; // may be empty when exactly one printer is in firmware-update mode
        bool force = false; // write an image without a valid suffix, or one made for another device
        bool yes = false;   // no question on a terminal
    };
    void flash(const std::string& image, const FlashChoices& choices);

private:
    // Asks on the terminal; throws unless the answer is yes.
    static void confirm(const std::string& question);

    Output& output_;
};
