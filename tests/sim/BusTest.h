// Fixture for tests of the simulated bus.
// A clean bus, a libusb context of the test's own, and leak reports captured rather than aborting.
#pragma once

#include "korvosim/SimBus.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <vector>

class BusTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Exits the context (unless the test did) and fails the test if that reported a leak the test did
    // not expect.
    void TearDown() override;

    // SimBus::reset() keeping leak reports captured (reset restores the aborting handler).
    void resetBus();
    // The context's device object on the port (a reference the caller must drop), or null.
    libusb_device* deviceOn(uint8_t port);
    // Opens the device on the port and claims interface 0; fails the test on error.
    libusb_device_handle* openPort(uint8_t port);
    // Exits the fixture's context now; returns the leak reports made by that exit.
    std::vector<korvosim::LeakReport> exitContext();

    korvosim::SimBus& bus = korvosim::SimBus::instance();
    libusb_context* ctx = nullptr;
    std::vector<korvosim::LeakReport> leakReports;
    // What earlier tests left behind (after a failure): only more than this is this test's leak.
    korvosim::LeakReport baseline;
};
