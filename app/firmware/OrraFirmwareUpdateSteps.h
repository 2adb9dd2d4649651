// Page rules of the firmware update dialog: which buttons each page offers and where a DFU listing leads.
#pragma once

class OrraFirmwareUpdateSteps {
public:
    enum class Page { NotConnected, Connected, DownloadError, Prompt, Uploading, Uploaded };

    struct Buttons {
        bool nextEnabled = false;
        bool nextVisible = false;
        bool closeEnabled = false;
    };

    static Buttons buttons(Page page);
    // Leaving is refused while the dialog's Close is off: a flash must not be abandoned half-way.
    static bool mayLeave(Page page) { return buttons(page).closeEnabled; }
    // A printer waits in firmware-update mode when the listing holds exactly one; with none, or with
    // several (which one is ours?), the owner is asked to check the printer.
    static bool onePrinterWaiting(int devicesListed) { return devicesListed == 1; }
    // Pages on which the dialog is still looking for the printer, in either mode.
    static bool waitsForPrinter(Page page) {
        return page == Page::NotConnected || page == Page::Connected || page == Page::Prompt;
    }
    // Where the dialog goes when it cannot flash: back to the printer if it is there, else wait for it.
    static Page fallback(bool printerConnected) { return printerConnected ? Page::Connected : Page::NotConnected; }
};
