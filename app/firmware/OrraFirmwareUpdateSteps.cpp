// Button rules of the firmware update dialog's pages.
#include "firmware/OrraFirmwareUpdateSteps.h"

OrraFirmwareUpdateSteps::Buttons OrraFirmwareUpdateSteps::buttons(Page page) {
    Buttons b;
    b.nextEnabled = page == Page::Prompt;
    b.nextVisible = page == Page::Connected || page == Page::NotConnected || page == Page::Prompt;
    b.closeEnabled = page != Page::Uploading;
    return b;
}
