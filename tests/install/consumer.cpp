// A program built against the installed libkorvo: lists the devices on the bus.
#include <korvo/korvo.h>

#include <iostream>

class Client : public KorvoClient {
public:
    Client() : KorvoClient(NoticesDeferred) { start_notices(); }
    ~Client() override { shutdown(); }
    void device_connected(uint8_t) override {}
    void device_disconnected(uint8_t) override {}
    void StatusReceived(uint8_t, StatusMsg) override {}
};

int main() {
    Client client;
    for (const KorvoUsbDevice& device : client.list_attached())
        std::cout << "port " << int(device.port) << " kind " << int(device.kind) << "\n";
    return 0;
}
