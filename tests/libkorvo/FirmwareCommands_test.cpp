// The stand-in printer's firmware commands as the library sees them.
// Results of every JSON type, Wi-Fi, servo moves and traces, G-code, and the commands that restart it.
#include "SimSupport.h"

#include <cstring>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

// Every command goes to port 1. Port kPort + 1 has no printer, and one case uses it to see what a
// call returns with nobody answering.
constexpr uint8_t kPort = 1;
// Timeout for waits that cover long simulated stretches, such as heating or a printer restart.
constexpr auto kLong = std::chrono::milliseconds(20000);

std::string str(const std::shared_ptr<char>& text) {
    // A null reply becomes a marker string, so a failed comparison shows that nothing came back.
    return text ? std::string(text.get()) : std::string("<no reply>");
}

std::shared_ptr<char> text(const std::string& value) {
    // Allocated as an array with a matching array deleter; size + 1 copies the terminator too, so
    // the firmware side gets a zero-terminated line.
    std::shared_ptr<char> buffer(new char[value.size() + 1], std::default_delete<char[]>());
    std::memcpy(buffer.get(), value.c_str(), value.size() + 1);
    return buffer;
}

std::vector<int> bytes(const uint8_t* data, size_t n) {
    // Widens bytes to int so that EXPECT_EQ prints mismatches as numbers and not as characters.
    return std::vector<int>(data, data + n);
}

class FirmwareCommandsTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        printer = std::make_shared<StandInPrinter>();
        // setSpeed sets the rate of the printer's simulated clock. Some cases raise it where much
        // simulated time must pass.
        printer->setSpeed(20.0);
        // The vendor and printer product ids make the client treat this device as a printer, not
        // as a DFU device.
        bus().plug(kPort, korvosim::kVendor, korvosim::kPrinterProduct, printer);
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(kPort));
    }
    void TearDown() override {
        client.reset();
        SimTest::TearDown();
    }

    std::shared_ptr<StandInPrinter> printer;
    std::unique_ptr<RecordingClient> client;
};

// what labels the case in SCOPED_TRACE; check runs its calls and expectations against the shared
// client and printer.
struct CommandCase {
    const char* what;
    std::function<void(RecordingClient&, StandInPrinter&)> check;
};

TEST_F(FirmwareCommandsTest, ResultsOfEveryJsonTypeAreDecodedByTheLibrary) {
    // All cases run in order on one printer, so state carries over from case to case: the filament
    // sensor stays unloaded, the clock speed stays at 500, and the heater limit set at 250 is
    // later replaced by 245.5.
    const std::vector<CommandCase> cases = {
        {"text", [](auto& c, auto&) { EXPECT_EQ(str(c.bio_get_version(kPort)), "1.4.0"); }},
        {"text per printer",
         [](auto& c, auto&) {
             const std::string serial = str(c.bio_get_serial(kPort));
             // A serial is "M1-" followed by 8 more characters, 11 in all.
             EXPECT_EQ(serial.substr(0, 3), "M1-");
             EXPECT_EQ(serial.size(), 11u);
         }},
        {"text of a servo", [](auto& c, auto&) { EXPECT_EQ(str(c.servo_dc_name_str_get(kPort, SERVO_DC_Z)), "z"); }},
        {"float", [](auto& c, auto&) { EXPECT_EQ(c.servo_dc_units_native_to_client(kPort, SERVO_DC_Z, 1000), 12.5f); }},
        {"int", [](auto& c, auto&) { EXPECT_EQ(c.servo_dc_units_client_to_native(kPort, SERVO_DC_Z, 2.5f), 200); }},
        {"float and int of one position",
         [](auto& c, auto&) {
             // Y converts at the same rate: 42.25 mm × 80 = 3380 native units.
             c.servo_dc_position_set_client(kPort, SERVO_DC_Y, 42.25f);
             EXPECT_EQ(c.servo_dc_position_get_client(kPort, SERVO_DC_Y), 42.25f);
             EXPECT_EQ(c.servo_dc_position_get(kPort, SERVO_DC_Y), 3380);
         }},
        {"bool",
         [](auto& c, auto&) {
             c.gpio_output_set(kPort, GPIO_HEAD_LIGHT, true);
             EXPECT_TRUE(c.gpio_get_raw(kPort, GPIO_HEAD_LIGHT));
             EXPECT_FALSE(c.gpio_get_raw(kPort, GPIO_FAN));
         }},
        {"enumeration follows the filament sensor",
         [](auto& c, auto& p) {
             EXPECT_EQ(c.gpio_input_get(kPort, GPIO_INPUT_FILAMENT, true), INPUT_STATE_HIGH);
             p.setFilamentLoaded(false);
             EXPECT_EQ(c.gpio_input_get(kPort, GPIO_INPUT_FILAMENT, true), INPUT_STATE_LOW);
         }},
        {"short status codes",
         [](auto& c, auto&) {
             EXPECT_EQ(c.heater_param_set(kPort, HEATER_PARAM_MAX_TEMP, 250.0f), 0);
             // An out-of-range parameter id gets status -1.
             EXPECT_EQ(c.heater_param_set(kPort, static_cast<heater_params_t>(99), 1.0f), -1);
         }},
        {"heater switched on by the host",
         [](auto& c, auto& p) {
             p.setSpeed(500.0); // heating takes simulated tens of seconds
             EXPECT_EQ(c.heater_var_set(kPort, HEATER_VAR_TARGET_TEMP, 60.0f), 0);
             EXPECT_EQ(c.heater_turn_on(kPort), 0);
             EXPECT_EQ(c.heater_state_get(kPort), HEATER_STATE_HEATING);
             // Waits until the simulated temperature passes 55, just below the 60 target, before
             // asking whether it sits inside the guardband.
             EXPECT_TRUE(waitUntil([&] { return p.temperature() > 55.0; }, kLong));
             EXPECT_EQ(c.heater_in_guardband(kPort), HEATER_GUARDBAND_INSIDE);
             EXPECT_EQ(c.heater_turn_off(kPort), 0);
         }},
        {"unsigned char", [](auto& c, auto&) { EXPECT_EQ(c.check_store_connection(kPort), 0) << "no Wi-Fi yet"; }},
        {"bool and unsigned char of the network tasks",
         [](auto& c, auto&) {
             EXPECT_TRUE(c.jm_are_network_tasks_enabled(kPort));
             EXPECT_EQ(c.jm_disable_network_tasks(kPort), 0);
             EXPECT_FALSE(c.jm_are_network_tasks_enabled(kPort));
             c.jm_enable_network_tasks(kPort);
             EXPECT_TRUE(c.jm_are_network_tasks_enabled(kPort));
         }},
        {"record",
         [](auto& c, auto&) {
             // The total is block_count × block_size: 4194304 × 512 = 2147483648.
             const storage_info_t info = c.sd_mmc_get_storage_info(kPort);
             EXPECT_EQ(info.total_size, 2147483648u);
             EXPECT_EQ(info.block_count, 4194304u);
             EXPECT_EQ(info.block_size, 512u);
         }},
        {"records of the card's bytes",
         [](auto& c, auto&) {
             const write_byte_return_t written = c.sd_mmc_write_byte(kPort, 1000, 0xAB);
             EXPECT_EQ(written.success, 1);
             EXPECT_GT(written.timetowrite, 0u);
             EXPECT_EQ(c.sd_mmc_read_byte(kPort, 1000).byteread, 0xAB);
             // Bytes never written read 0xFF. An address past the end of the card, here the
             // largest 32-bit value, reads -1.
             EXPECT_EQ(c.sd_mmc_read_byte(kPort, 1001).byteread, 0xFF) << "never written: erased";
             EXPECT_EQ(c.sd_mmc_read_byte(kPort, 4294967295u).byteread, -1) << "past the card";
         }},
        {"buffers the firmware fills come back to the caller",
         [](auto& c, auto&) {
             // No printer on the port: nothing comes back and the caller's value stays.
             std::vector<unsigned char> data{1, 2, 3, 4, 5};
             float value = -1;
             // With no printer on the port, sd_mmc_read returns 0 and leaves data empty.
             // heater_var_get also returns 0 but leaves value at -1.
             EXPECT_EQ(c.sd_mmc_read(kPort + 1, 2000, 3, data), 0);
             EXPECT_TRUE(data.empty());
             EXPECT_EQ(c.heater_var_get(kPort + 1, HEATER_VAR_TARGET_TEMP, value), 0);
             EXPECT_EQ(value, -1);

             c.sd_mmc_write_byte(kPort, 2000, 0x5A);
             c.sd_mmc_write_byte(kPort, 2001, 0x01);
             // Reading 3 bytes from 2000 returns the two bytes just written and then an erased
             // 0xFF at 2002.
             EXPECT_EQ(c.sd_mmc_read(kPort, 2000, 3, data), 3);
             EXPECT_EQ(data, (std::vector<unsigned char>{0x5A, 0x01, 0xFF}));
             EXPECT_EQ(c.heater_param_set(kPort, HEATER_PARAM_MAX_TEMP, 245.5f), 0);
             EXPECT_EQ(c.heater_param_get(kPort, HEATER_PARAM_MAX_TEMP, value), 0);
             EXPECT_EQ(value, 245.5f);
             EXPECT_EQ(c.heater_var_set(kPort, HEATER_VAR_TARGET_TEMP, 61.25f), 0);
             EXPECT_EQ(c.heater_var_get(kPort, HEATER_VAR_TARGET_TEMP, value), 0);
             EXPECT_EQ(value, 61.25f);
         }},
        {"record round trip",
         [](auto& c, auto&) {
             // A get/set/get round trip. Only pwm_cap and pwm_cap_time are changed, so kp and
             // interrupt_frequency must come back exactly as they were read.
             servo_dc_client_config_t config = c.servo_dc_config_get(kPort, SERVO_DC_Z);
             EXPECT_EQ(config.pos_res_eu_per_mm, 80.0f);
             EXPECT_EQ(config.pwm_cap, 3580);
             config.pwm_cap = 2000;
             config.pwm_cap_time = 5;
             c.servo_dc_config_set(kPort, SERVO_DC_Z, config);
             const servo_dc_client_config_t back = c.servo_dc_config_get(kPort, SERVO_DC_Z);
             EXPECT_EQ(back.pwm_cap, 2000);
             EXPECT_EQ(back.pwm_cap_time, 5u);
             EXPECT_EQ(back.gains.kp, config.gains.kp);
             EXPECT_EQ(back.interrupt_frequency, config.interrupt_frequency);
         }},
        {"record with a double",
         [](auto& c, auto&) {
             const servo_dc_move_config_t move = c.servo_dc_move_default(kPort);
             EXPECT_EQ(move.move_type, 1);
             EXPECT_EQ(move.speed_f, 1.0f);
             EXPECT_EQ(move.target, 0.0);
             EXPECT_EQ(move.max_cycles, 600000u);
         }},
        {"records of a scan",
         [](auto& c, auto& p) {
             // Each known network is given as ssid, key, encryption and strength; the connect test
             // reuses the key given for Home.
             p.setKnownNetworks({{"Cafe", "", 0, 30}, {"Home", "secret123", 2, 80}});
             // Before a refresh, every slot reads an empty ssid. The refresh returns the network
             // count, slots come back strongest first, and a slot past the count is empty again.
             EXPECT_EQ(c.wifi_client_scan_get(kPort, WIFI_INTERFACE_CLIENT, 0).ssid[0], 0) << "nothing scanned yet";
             EXPECT_EQ(c.wifi_client_scan_refresh(kPort, WIFI_INTERFACE_CLIENT), 2);
             const wifi_scan_network_t first = c.wifi_client_scan_get(kPort, WIFI_INTERFACE_CLIENT, 0);
             EXPECT_STREQ(first.ssid, "Home") << "strongest first";
             EXPECT_EQ(first.encryption, 2);
             EXPECT_EQ(first.strength, 80);
             EXPECT_STREQ(c.wifi_client_scan_get(kPort, WIFI_INTERFACE_CLIENT, 1).ssid, "Cafe");
             EXPECT_EQ(c.wifi_client_scan_get(kPort, WIFI_INTERFACE_CLIENT, 2).ssid[0], 0);
         }},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(*client, *printer);
        // After each case, the last command sent must have got a reply.
        EXPECT_TRUE(client->last_command_answered());
    }
}

TEST_F(FirmwareCommandsTest, WifiConnectsOnlyWithTheRightKeyAndReportsItsAddress) {
    auto connect = [&](const std::string& ssid, const std::string& key) {
        // The request starts zeroed, and the copies are cut at the field size, so an ssid or key
        // shorter than its field stays zero-terminated.
        wifi_client_connect_t request{}; // filled as the program fills it
        std::memcpy(request.ssid, ssid.data(), std::min(ssid.size(), sizeof request.ssid));
        std::memcpy(request.key, key.data(), std::min(key.size(), sizeof request.key));
        request.timeout = 15000;
        return client->wifi_client_connect(kPort, WIFI_INTERFACE_CLIENT, request);
    };
    struct Case {
        const char* ssid;
        const char* key;
        bool joins;
    } cases[] = {{"Home", "secret", false}, {"Office", "secret123", false}, {"Home", "secret123", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ssid) + "/" + c.key);
        const int result = connect(c.ssid, c.key);
        EXPECT_TRUE(client->last_command_answered());
        EXPECT_EQ(result == 0, c.joins) << result;
        EXPECT_EQ(client->wifi_client_get_status(kPort, WIFI_INTERFACE_CLIENT).connected, c.joins);
        EXPECT_EQ(printer->wifiConnected(), c.joins);
    }

    const wifi_status_t status = client->wifi_client_get_status(kPort, WIFI_INTERFACE_CLIENT);
    const ip_config_t& ip = status.ip_config;
    // The address's last byte comes from the port: 100 + 1 = 101. The MAC below also ends in the
    // port number.
    EXPECT_EQ(bytes(ip.ip, 4), (std::vector<int>{192, 168, 1, 100 + kPort}));
    EXPECT_EQ(bytes(ip.subnet_mask, 4), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(bytes(ip.default_gateway, 4), (std::vector<int>{192, 168, 1, 1}));
    EXPECT_EQ(bytes(ip.dhcp_server, 4), (std::vector<int>{192, 168, 1, 1}));
    EXPECT_EQ(bytes(ip.dns_server, 4), (std::vector<int>{192, 168, 1, 1}));
    EXPECT_EQ(bytes(ip.mac_address, 6), (std::vector<int>{0x02, 0x56, 0x58, 0x31, 0x00, kPort}));
    // strnlen caps the read at 32, so an ssid that fills the field without a terminator is still
    // read safely.
    EXPECT_EQ(std::string(ip.connected_ssid, strnlen(ip.connected_ssid, 32)), "Home");

    // The store is reached through the printer's own network tasks.
    EXPECT_EQ(client->check_store_connection(kPort), 1);
    EXPECT_EQ(client->jm_disable_network_tasks(kPort), 0);
    EXPECT_EQ(client->check_store_connection(kPort), 0);
    client->jm_enable_network_tasks(kPort);
    printer->setStoreReachable(false);
    EXPECT_EQ(client->check_store_connection(kPort), 0);
    printer->setStoreReachable(true);

    // Disconnecting zeroes the address but keeps the MAC, and the store becomes unreachable.
    EXPECT_EQ(client->wifi_disconnect(kPort, WIFI_INTERFACE_CLIENT), 0);
    const wifi_status_t after = client->wifi_client_get_status(kPort, WIFI_INTERFACE_CLIENT);
    EXPECT_FALSE(after.connected);
    EXPECT_EQ(bytes(after.ip_config.ip, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(after.ip_config.mac_address[5], kPort) << "the MAC is the hardware's, connected or not";
    EXPECT_EQ(client->check_store_connection(kPort), 0);

    // The three configuration items the program writes are stored.
    EXPECT_EQ(client->wifi_set_auto_connect_ssid_configuration_item(kPort, WIFI_INTERFACE_CLIENT, text("Home")), 0);
    EXPECT_EQ(client->wifi_set_auto_connect_key_configuration_item(kPort, WIFI_INTERFACE_CLIENT, text("secret123")), 0);
    EXPECT_EQ(client->wifi_set_auto_connect_configuration_item(kPort, WIFI_INTERFACE_CLIENT, true), 0);
    const wifi_config_t config = client->wifi_client_get_configuration(kPort, WIFI_INTERFACE_CLIENT);
    EXPECT_TRUE(config.ifc_config.auto_connect);
    EXPECT_STREQ(config.ifc_config.auto_connect_ssid, "Home");
    EXPECT_STREQ(config.ifc_config.auto_connect_key, "secret123");
    // The stored hardware MAC matches the one reported while connected; ip still refers to the
    // status copy taken earlier.
    EXPECT_EQ(bytes(config.hdw_config.mac_address, 6), bytes(ip.mac_address, 6));
}

TEST_F(FirmwareCommandsTest, ServoMoveTakesTimeSettlesAndIsTracedWhenTracingIsOn) {
    // Only Z is traced, so the later move of X must add no traces.
    client->servo_dc_trace_enable(kPort, SERVO_DC_Z, true);
    // The head raise of the program: 35 mm up at speed factor 2.5, about 4 simulated seconds.
    auto move = std::make_shared<servo_dc_move_config_t>(client->servo_dc_move_default(kPort));
    // Type 1 moves by distance and ends 35 mm from the start. Type 3, used below, moves to target
    // instead.
    move->move_type = 1;
    move->distance = 35.0f;
    move->speed_f = 2.5f;
    move->ignore_stalls = true;
    EXPECT_EQ(client->servo_dc_move(kPort, SERVO_DC_Z, move), SERVO_MOVE_CALL_OK);
    EXPECT_TRUE(client->servo_dc_move_active(kPort, SERVO_DC_Z));
    EXPECT_EQ(client->servo_dc_move_dir_get(kPort, SERVO_DC_Z), SERVO_DC_MOVE_DIR_POSITIVE);
    // A second move on an axis that is still moving is refused as busy.
    EXPECT_EQ(client->servo_dc_move(kPort, SERVO_DC_Z, move), SERVO_MOVE_CALL_BUSY);

    std::vector<int> positions{client->servo_dc_position_get(kPort, SERVO_DC_Z)};
    // Reads the position every 20 ms, at most 200 times, and stops at the first two equal readings
    // in a row.
    while (positions.size() < 200) { // polls until two readings agree, as the program waits for a move
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        positions.push_back(client->servo_dc_position_get(kPort, SERVO_DC_Z));
        if (positions.back() == positions[positions.size() - 2])
            break;
    }
    EXPECT_GT(positions.size(), 3u) << "the position changed between readings while the axis moved";
    // 35 mm × 80 units per mm = 2800.
    EXPECT_EQ(positions.back(), 35 * 80);
    // M400 is answered once the move has finished, so the axis is no longer active afterwards.
    EXPECT_EQ(client->gcode_process_command(kPort, text("M400")), GCODE_PROCESS_OK);
    EXPECT_FALSE(client->servo_dc_move_active(kPort, SERVO_DC_Z));

    // The wait ends at a trace whose servo_state is 0, which is treated as the sample taken after
    // the axis settled.
    ASSERT_TRUE(waitUntil([&] {
        const auto traces = client->traces();
        return !traces.empty() && traces.back().second.servo_state == 0;
    }));
    const auto traces = client->traces();
    EXPECT_GE(traces.size(), 10u) << "a sample every quarter of a simulated second";
    int last = -1;
    for (const auto& [port, t] : traces) {
        EXPECT_EQ(port, kPort);
        EXPECT_EQ(t.servo_name, SERVO_DC_Z);
        // The commanded position never decreases during the upward move.
        EXPECT_GE(t.pos_cmd, last);
        last = t.pos_cmd;
    }
    EXPECT_EQ(traces.back().second.pos, 35 * 80);
    EXPECT_EQ(traces.back().second.padout_dist, 0);

    // Then down to -5 mm from a redefined zero; an untraced axis sends nothing.
    client->servo_dc_position_set_client(kPort, SERVO_DC_Z, 0.0f);
    move->move_type = 3;
    move->target = -5.0;
    move->speed_f = 1.0f;
    EXPECT_EQ(client->servo_dc_move(kPort, SERVO_DC_X, move), SERVO_MOVE_CALL_OK);
    EXPECT_EQ(client->servo_dc_move(kPort, SERVO_DC_Z, move), SERVO_MOVE_CALL_OK);
    EXPECT_EQ(client->servo_dc_target_get_client(kPort, SERVO_DC_Z), -5.0f);
    EXPECT_EQ(client->gcode_process_command(kPort, text("M400")), GCODE_PROCESS_OK);
    EXPECT_EQ(client->servo_dc_position_get(kPort, SERVO_DC_Z), -5 * 80) << "M400 answers once the moves are done";
    EXPECT_EQ(client->servo_dc_position_get_client(kPort, SERVO_DC_X), 0.0f) << "held at the end stop";
    // n counts both Z moves made in this test.
    EXPECT_EQ(client->servo_dc_move_metrics_get(kPort, SERVO_DC_Z).n, 2u);
    for (const auto& [port, t] : client->traces())
        EXPECT_EQ(t.servo_name, SERVO_DC_Z);

    printer->pushDebug("hello");
    // The third value is int_cnt. The wait looks for 7 there, so it ends only when this trace, not
    // an earlier one, is the latest.
    printer->pushServoTrace({SERVO_DC_Y, 1, 7, 100, 90, 300, 10});
    ASSERT_TRUE(waitUntil([&] { return !client->debugs().empty() && client->traces().back().second.int_cnt == 7; }));
    EXPECT_EQ(str(client->debugs().front().second), "hello");
}

TEST_F(FirmwareCommandsTest, GcodeLinesAndTheirResults) {
    const struct {
        const char* line;
        gcode_process_result_t result;
    } cases[] = {
        {"G28 ; home all", GCODE_PROCESS_OK},
        {"G1 X60 Y20 F6000", GCODE_PROCESS_OK}, // queued behind the homing move
        {"G91", GCODE_PROCESS_OK},
        {"G1 X-10", GCODE_PROCESS_OK}, // from where the queue leaves the axis
        {"G90", GCODE_PROCESS_OK},
        {"M400", GCODE_PROCESS_OK},
        {"M105", GCODE_PROCESS_OK},
        {"", GCODE_PROCESS_OK},
        {"G999", GCODE_PROCESS_UNKNOWN_COMMAND},
        {"X10", GCODE_PROCESS_ERROR},
        {"M104 S180", GCODE_PROCESS_OK},
        {"M104 S0", GCODE_PROCESS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(client->gcode_process_command(kPort, text(c.line)), c.result);
    }
    // G91 makes the following G1 X-10 relative, so X ends at 60 - 10 = 50. Y stays at 20 from the
    // absolute move.
    EXPECT_EQ(client->servo_dc_position_get_client(kPort, SERVO_DC_X), 50.0f);
    EXPECT_EQ(client->servo_dc_position_get_client(kPort, SERVO_DC_Y), 20.0f);
    // Macros are looked up by name; an unknown name gets the same result as an unknown command.
    EXPECT_EQ(client->gcode_process_macro(kPort, text("home")), GCODE_PROCESS_OK);
    EXPECT_EQ(client->gcode_process_macro(kPort, text("dance")), GCODE_PROCESS_UNKNOWN_COMMAND);

    // While filament is loaded, load_initiate returns 6. Once loading has started, motion G-code
    // is busy and the heater cannot be switched off.
    EXPECT_EQ(client->load_initiate(kPort), 6) << "filament is loaded already";
    printer->setFilamentLoaded(false);
    EXPECT_EQ(client->load_initiate(kPort), 0);
    EXPECT_EQ(client->gcode_process_command(kPort, text("G1 Z10")), GCODE_PROCESS_BUSY) << "loading filament";
    EXPECT_EQ(client->heater_turn_off(kPort), -1) << "the firmware holds the heater while loading";
}

TEST_F(FirmwareCommandsTest, EnterDfuModeLeavesTheBusForADfuDevice) {
    client->Enter_dfu_mode(kPort);
    EXPECT_TRUE(client->last_command_answered()) << "the reply goes out before the printer restarts";
    // The test then waits up to kLong for the single disconnect the restart causes.
    ASSERT_TRUE(client->waitConnected(kPort));
    EXPECT_TRUE(waitUntil([&] { return client->disconnects(kPort) == 1; }, kLong));
    bool dfu = false;
    // Afterwards the bus must list exactly one device, a DFU device on the same port.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<KorvoUsbDevice> devices = client->list_attached();
        dfu = devices.size() == 1 && devices[0].port == kPort && devices[0].kind == KorvoUsbDevice::Dfu;
        return dfu;
    }));
    EXPECT_EQ(client->connects(kPort), 1) << "a DFU device is never opened";
    EXPECT_EQ(printer->port(), 0);
}

TEST_F(FirmwareCommandsTest, ResetPrinterReturnsAsAFreshPrinterThatKeepsItsStoredWifi) {
    // The faster clock must carry over to the printer that replaces this one after the reset.
    printer->setSpeed(200.0);
    client->wifi_set_auto_connect_ssid_configuration_item(kPort, WIFI_INTERFACE_CLIENT, text("Home"));
    client->wifi_set_auto_connect_key_configuration_item(kPort, WIFI_INTERFACE_CLIENT, text("secret123"));
    client->wifi_set_auto_connect_configuration_item(kPort, WIFI_INTERFACE_CLIENT, true);

    client->Reset_printer(kPort);
    EXPECT_TRUE(client->last_command_answered());
    // One reset means one disconnect, followed by a second connect on the same port.
    ASSERT_TRUE(waitUntil([&] { return client->connects(kPort) == 2; }, kLong));
    EXPECT_EQ(client->disconnects(kPort), 1);
    // The device on the port after the reset is a different StandInPrinter object.
    auto fresh = std::dynamic_pointer_cast<StandInPrinter>(bus().device(kPort));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, printer);
    EXPECT_EQ(fresh->speed(), 200.0) << "a test's clock survives the reset";

    // It powers up through its start-up states, then joins the stored network by itself.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Waits until any recorded status reports the idle state.
            for (const auto& [port, s] : client->statuses())
                if (s.state == "PRNST_IDLE")
                    return true;
            return false;
        },
        kLong));
    std::vector<std::string> states;
    for (const auto& [port, s] : client->statuses())
        states.push_back(s.state);
    // The recorded states must be exactly these three, in this order.
    EXPECT_EQ(states, (std::vector<std::string>{"PRNST_PRE_INIT", "PRNST_INIT_MECH", "PRNST_IDLE"}));
    EXPECT_LT(client->statuses().back().second.time_boot, 10);
    // The new printer joins the stored network without a connect call from the test.
    EXPECT_TRUE(client->wifi_client_get_status(kPort, WIFI_INTERFACE_CLIENT).connected);
}

} // namespace
