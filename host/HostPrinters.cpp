// The attached printers' interface: the lookup that implementations may leave to the list.
#include "HostPrinters.h"

std::optional<HostPrinterInfo> HostPrinters::printer(const std::string &id)
{
    for (auto &p : printers()) {
        if (p.id == id)
            return p;
    }
    return std::nullopt;
}
