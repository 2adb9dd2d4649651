// Fixture for tests of the simulated bus.
#include "BusTest.h"

using korvosim::LeakReport;

void BusTest::SetUp() {
    resetBus();
    // The baseline is taken after the bus is reset, so leaks left by an earlier failed test are
    // not charged to this one. TearDown compares every report against it field by field.
    baseline = bus.leaks();
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
}

void BusTest::TearDown() {
    if (ctx) {
        // Only reports made by exiting this test's context are checked. A report fails the test
        // only if some count rises above the baseline.
        for (const LeakReport& report : exitContext())
            if (report.deviceLists > baseline.deviceLists || report.handles > baseline.handles ||
                report.transfers > baseline.transfers || report.deviceRefs > baseline.deviceRefs)
                ADD_FAILURE() << report.describe();
    }
    // The bus is reset only after the context has exited, because exiting is what produces the
    // leak reports read above.
    bus.reset();
}

void BusTest::resetBus() {
    bus.reset();
    bus.setLeakHandler([this](const LeakReport& report) { leakReports.push_back(report); });
}

std::vector<LeakReport> BusTest::exitContext() {
    // Counting the reports already held lets the method return only those that libusb_exit adds.
    const size_t before = leakReports.size();
    libusb_exit(ctx);
    // Clearing ctx keeps TearDown from exiting the same context a second time.
    ctx = nullptr;
    return {leakReports.begin() + static_cast<std::ptrdiff_t>(before), leakReports.end()};
}

libusb_device* BusTest::deviceOn(uint8_t port) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_port_number(list[i]) == port)
            found = libusb_ref_device(list[i]);
    libusb_free_device_list(list, 1);
    return found;
}

libusb_device_handle* BusTest::openPort(uint8_t port) {
    libusb_device* dev = deviceOn(port);
    EXPECT_NE(dev, nullptr) << "nothing on port " << int(port);
    if (!dev)
        return nullptr;
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(dev, &handle);
    // The fixture's reference is dropped right after libusb_open, whether or not the open
    // succeeded.
    libusb_unref_device(dev);
    EXPECT_EQ(opened, LIBUSB_SUCCESS) << libusb_error_name(opened);
    if (opened != LIBUSB_SUCCESS)
        return nullptr;
    const int claimed = libusb_claim_interface(handle, 0);
    EXPECT_EQ(claimed, LIBUSB_SUCCESS) << libusb_error_name(claimed);
    // The handle is returned even when the claim failed. Only the EXPECT above records that
    // failure.
    return handle;
}
