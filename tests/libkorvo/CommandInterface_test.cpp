// Firmware commands against a stand-in printer: the exact request envelopes, the decoding of replies,
// and what a caller sees when the exchange fails.
#include "SimSupport.h"

#include <yajl/yajl_gen.h>

#include <cstring>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

// The only port with a printer plugged in (SetUp does it), so a call aimed at any other port, such
// as 9 in the failure test, finds nothing to talk to.
constexpr uint8_t kPort = 1;

// A client keeps one by value and may be assigned; the copy talks through the same transport.
static_assert(std::is_copy_constructible_v<KorvoCommandInterface> && std::is_copy_assignable_v<KorvoCommandInterface>);

// The command interface takes text as an array-owning shared_ptr<char>. The copy includes the
// terminating zero, so text("G28") gives four bytes, 'G','2','8',0, and text("") gives one zero
// byte.
std::shared_ptr<char> text(const std::string& value) {
    std::shared_ptr<char> buffer(new char[value.size() + 1], std::default_delete<char[]>());
    std::memcpy(buffer.get(), value.c_str(), value.size() + 1);
    return buffer;
}

// "a,b,c" followed by zeros up to n elements, as a fixed byte array is written.
std::string bytes(const std::vector<int>& leading, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(i < leading.size() ? leading[i] : 0);
    return "[" + out + "]";
}

// The number text yajl writes for a double; the wire carries exactly this.
std::string yajlDouble(double value) {
    yajl_gen generator = yajl_gen_alloc(nullptr);
    yajl_gen_array_open(generator);
    yajl_gen_double(generator, value);
    yajl_gen_array_close(generator);
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    yajl_gen_get_buf(generator, &buffer, &length);
    // The double is generated inside an array. Skipping the first byte and taking length - 2 bytes
    // removes the "[" and "]" and leaves only the number's text.
    std::string rendered(reinterpret_cast<const char*>(buffer) + 1, length - 2);
    yajl_gen_free(generator);
    return rendered;
}

// For example, command(5, "gcode_process_command", "\"command\":[71,50,56,0]") gives
// {"command":{"idx":5,"name":"gcode_process_command","args":{"command":[71,50,56,0]}}}. With empty
// args the "args" key is left out entirely.
std::string command(int index, const std::string& name, const std::string& args = "") {
    return R"({"command":{"idx":)" + std::to_string(index) + R"(,"name":")" + name + "\"" +
           (args.empty() ? "" : R"(,"args":{)" + args + "}") + "}}";
}

// Every test gets a fresh transport, a fresh KorvoCommandInterface built on it, and a printer on
// kPort, so no responder or recorded envelope carries over between tests.
class CommandTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        transport = std::make_unique<RecordingTransport>();
        commands = std::make_unique<KorvoCommandInterface>(*transport);
        printer = StandInPrinter::plugInto(kPort);
        // If the transport's wait for kPort returns false, SetUp stops here and the test body
        // never runs against a port with no printer.
        ASSERT_TRUE(transport->waitFor(true, kPort));
    }
    void TearDown() override {
        // The interface is destroyed before the transport it was constructed from, so the
        // transport exists for the interface's whole lifetime.
        commands.reset();
        transport.reset();
        SimTest::TearDown();
    }
    // Every reply carries this text as the value of "__return__"; empty: no "__return__" at all.
    void answerWith(const std::string& returnJson) {
        // returnJson is captured by value because the responder is kept by the printer and called
        // after answerWith has returned.
        printer->setResponder([returnJson](const std::string&) {
            return R"({"command":{"idx":0,"name":"any")" +
                   (returnJson.empty() ? std::string() : R"(,"__return__":)" + returnJson) + "}}";
        });
    }
    std::unique_ptr<RecordingTransport> transport;
    std::unique_ptr<KorvoCommandInterface> commands;
    std::shared_ptr<StandInPrinter> printer;
};

// One request shape: the call to make and the exact text expected under the envelope's "data" key.
struct RequestCase {
    const char* what;
    std::function<void(KorvoCommandInterface&)> call;
    std::string data; // the envelope's "data" member
};

TEST_F(CommandTest, RequestsCarryIndexNameAndArgumentsInOrder) {
    // The trailing () value-initialises all three records to zero. The call still passes count 3,
    // yet only record 0 appears in firstModifier, so the type 99 written into record 1 must never
    // reach the wire.
    auto modifiers = std::shared_ptr<servo_dc_move_modifier_data_t>(new servo_dc_move_modifier_data_t[3](),
                                                                    std::default_delete<servo_dc_move_modifier_data_t[]>());
    // The values appear in the same order as the keys in firstModifier. SERVO_DC_Z goes out as 2,
    // and true/false go out as 1/0.
    modifiers.get()[0] = {SERVO_DC_Z, 1, 2.5f, 0.5f, -1.0f, 4.0f, 0.25f, true, false, -7, true};
    modifiers.get()[1].type = 99; // only the first record travels
    const std::string firstModifier =
        R"([{"servo_name":2,"type":1,"pos":2.5,"vel":0.5,"accel":-1.0,"decel":4.0,"validation_pos":0.25,)"
        R"("use_validation_pos":1,"decel_ramp_skip":0,"data":-7,"active":1}])";

    // home{} zero-fills the record, so the ssid after "Home" and the whole key go out as zeros: 32
    // ssid entries and 64 key entries, built with bytes().
    wifi_client_connect_t home{};
    std::strcpy(home.ssid, "Home");
    home.timeout = 30000;

    auto move = std::make_shared<servo_dc_move_config_t>();
    move->move_type = 3;
    move->start_sync = true;
    // target is a double and distance a float. The expected text uses yajlDouble(0.1) and
    // yajlDouble(double(0.1f)), so distance must show the float's widened value, not 0.1.
    move->target = 0.1;
    move->distance = 0.1f;
    // 4000000000 is above the signed 32-bit maximum, and the expected text demands it unchanged
    // rather than negative.
    move->max_cycles = 4000000000u;
    move->slave_ratio = -0.5f;

    auto wifi = std::make_shared<wifi_config_t>();
    wifi->ifc_config.auto_start = true;
    wifi->ifc_config.auto_connect_key[0] = '\xE9';
    wifi->ifc_config.auto_connect_timeout = 15;
    wifi->hdw_config.mac_address[5] = 0xFE;
    wifi->ip_config.ip[0] = 192;
    wifi->ip_config.connected_ssid[0] = '\xE9';

    servo_dc_client_config_t servo{};
    // 65535 and pwm_cap -1 check that neither value is wrapped or re-signed on its way into the
    // JSON.
    servo.interrupt_frequency = 65535;
    servo.gains = {1.5f, 0, 0, 0, 0, -2};
    servo.pwm_cap = -1;
    servo.trace = 1;

    auto param = std::make_shared<float>(9.5f);
    // Only the first element of param and block is serialised. block sends [200] while length 2 is
    // still sent as given.
    std::shared_ptr<unsigned char> block(new unsigned char[2]{200, 17}, std::default_delete<unsigned char[]>());

    // Command indexes in the expected text come from the interface itself: 0 for bio_get_version,
    // 67 for Reset_printer, and so on. A reordered interface breaks these cases.
    const std::vector<RequestCase> cases = {
        {"no arguments: no args key", [](auto& c) { c.bio_get_version(kPort); }, command(0, "bio_get_version")},
        {"no arguments, byte result", [](auto& c) { c.load_initiate(kPort); }, command(52, "load_initiate")},
        {"text with terminator", [](auto& c) { c.gcode_process_command(kPort, text("G28")); },
         command(5, "gcode_process_command", R"("command":[71,50,56,0])")},
        {"empty text", [](auto& c) { c.gcode_process_macro(kPort, text("")); },
         command(6, "gcode_process_macro", R"("macro":[0])")},
        {"null text is the empty text", [](auto& c) { c.gcode_process_macro(kPort, nullptr); },
         command(6, "gcode_process_macro", R"("macro":[0])")},
        {"text bytes are signed",
         [](auto& c) { c.wifi_set_auto_connect_ssid_configuration_item(kPort, WIFI_INTERFACE_CLIENT, text("A\xE9")); },
         command(27, "wifi_set_auto_connect_ssid_configuration_item",
                 R"("interface_t":0,"auto_connect_ssid":[65,-23,0])")},
        {"bool true as 1",
         [](auto& c) { c.wifi_set_auto_connect_configuration_item(kPort, WIFI_INTERFACE_CLIENT, true); },
         command(26, "wifi_set_auto_connect_configuration_item", R"("interface_t":0,"auto_connect":1)")},
        {"bool false as 0",
         [](auto& c) { c.wifi_set_auto_start_configuration_item(kPort, WIFI_INTERFACE_ACCESS_POINT, false); },
         command(25, "wifi_set_auto_start_configuration_item", R"("interface_t":1,"auto_start":0)")},
        {"shorts keep their sign", [](auto& c) { c.ui_led(kPort, UI_LED_STATUS, -1, 2); },
         command(54, "ui_led", R"("led":1,"on_count":-1,"off_count":2)")},
        {"float", [](auto& c) { c.servo_dc_position_set_client(kPort, SERVO_DC_Z, 0.5f); },
         command(44, "servo_dc_position_set_client", R"("servo_name":2,"position":0.5)")},
        {"unsigned int above the signed range", [](auto& c) { c.sd_mmc_read_byte(kPort, 4294967295u); },
         command(57, "sd_mmc_read_byte", R"("offset":4294967295)")},
        {"unsigned char", [](auto& c) { c.wifi_client_scan_get(kPort, WIFI_INTERFACE_CLIENT, 255); },
         command(62, "wifi_client_scan_get", R"("interface_t":0,"index":255)")},
        {"float buffer sends its first element", [&](auto& c) { c.heater_param_get(kPort, HEATER_PARAM_KI, param); },
         command(8, "heater_param_get", R"("param_num":1,"param_val":[9.5])")},
        {"byte buffer sends its first byte", [&](auto& c) { c.sd_mmc_write(kPort, 512, block, 2); },
         command(55, "sd_mmc_write", R"("offset":512,"buf":[200],"length":2)")},
        {"record buffer: first record only, misspelt key kept",
         [&](auto& c) { c.servo_dc_move_modify(kPort, modifiers, 3, false); },
         command(37, "servo_dc_move_modify", R"("modifer_data":)" + firstModifier + R"(,"count":3,"validate":0)")},
        {"same record under the other key", [&](auto& c) { c.servo_dc_move_modifier_validate(kPort, modifiers, 1); },
         command(38, "servo_dc_move_modifier_validate", R"("modifier_data":)" + firstModifier + R"(,"count":1)")},
        {"connect record by value, text fields padded",
         [&](auto& c) { c.wifi_client_connect(kPort, WIFI_INTERFACE_CLIENT, home); },
         command(20, "wifi_client_connect",
                 R"("interface_t":0,"connect_t":{"ssid":)" + bytes({72, 111, 109, 101}, 32) +
                     R"(,"key":)" + bytes({}, 64) + R"(,"timeout":30000})")},
        {"double target exact, float distance narrowed", [&](auto& c) { c.servo_dc_move(kPort, SERVO_DC_Z, move); },
         command(33, "servo_dc_move",
                 R"("servo_name":2,"move_config":[{"move_type":3,"start_sync":1,"target":)" + yajlDouble(0.1) +
                     R"(,"distance":)" + yajlDouble(static_cast<double>(0.1f)) +
                     R"(,"speed_f":0.0,"accel_f":0.0,"decel_f":0.0,"max_cycles":4000000000,"metric_skip":0,)"
                     R"("speed_offset_upramp_f":0.0,"speed_offset_downramp_f":0.0,"ignore_stalls":0,"slaved":0,)"
                     R"("slave_ratio":-0.5}])")},
        {"nested groups; ifc_config text signed, ip_config text unsigned",
         [&](auto& c) { c.wifi_client_configure(kPort, WIFI_INTERFACE_CLIENT, 4, wifi); },
         command(29, "wifi_client_configure",
                 R"("interface_t":0,"cmd":4,"config":[{"ifc_config":{"auto_start":1,"auto_connect":0,)"
                 R"("auto_connect_ssid":)" + bytes({}, 32) + R"(,"auto_connect_key":)" + bytes({-23}, 64) +
                     R"(,"auto_connect_timeout":15},"hdw_config":{"mac_address":)" + bytes({0, 0, 0, 0, 0, 254}, 6) +
                     R"(,"patch_version":[0,0]},"ip_config":{"ip":[192,0,0,0],"subnet_mask":[0,0,0,0],)"
                     R"("default_gateway":[0,0,0,0],"dhcp_server":[0,0,0,0],"dns_server":[0,0,0,0],)"
                     R"("mac_address":)" + bytes({}, 6) + R"(,"connected_ssid":)" + bytes({233}, 32) + "}}]")},
        {"record by value with a nested object", [&](auto& c) { c.servo_dc_config_set(kPort, SERVO_DC_X, servo); },
         command(31, "servo_dc_config_set",
                 R"("servo_name":0,"config":{"interrupt_frequency":65535,"gains":{"kp":1.5,"ki":0.0,"kd":0.0,)"
                 R"("ka":0.0,"kv":0.0,"kf":-2.0},"pwm_cap":-1,"pwm_cap_time":0,"units":0,"pos_res_eu_per_mm":0.0,)"
                 R"("vel_res_mm_per_sec":0.0,"speed_max":0.0,"accel_max":0.0,"move_dist_min_static":0,)"
                 R"("move_dist_min_dynamic":0,"trace":1})")},
        {"void result, no arguments", [](auto& c) { c.Reset_printer(kPort); }, command(67, "Reset_printer")},
    };

    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The envelope count before the call lets each case check that exactly one new envelope
        // was sent.
        const size_t before = printer->envelopes().size();
        // Nothing else sends in this process, so the command takes the counter's next id.
        const int32_t id = KorvoMessage::next_id() + 1;
        c.call(*commands);
        const auto envelopes = printer->envelopes();
        ASSERT_EQ(envelopes.size(), before + 1);
        // The comparison is on exact text, so key order, the attrs list, number formatting and the
        // absence of whitespace all count.
        EXPECT_EQ(envelopes.back(),
                  R"({"transport":{"attrs":["request","twoway"],"id":)" + std::to_string(id) + R"(},"data":)" +
                      c.data + "}");
        // Each call must also have received a reply; the responder defaults to whatever the
        // printer gives when none is set.
        EXPECT_TRUE(commands->last_command_answered());
    }
}

TEST_F(CommandTest, CallerBuffersAreNeverWrittenByEchoedArguments) {
    // The reply echoes the arguments with param_val changed to 42.0 and returns 3. The test
    // expects the 3 but *param to stay 9.5, so echoed "args" are never copied back into caller
    // buffers.
    printer->setResponder([](const std::string&) {
        return R"({"command":{"idx":8,"name":"heater_param_get","args":{"param_num":1,"param_val":[42.0]},)"
               R"("__return__":3}})";
    });
    auto param = std::make_shared<float>(9.5f);
    EXPECT_EQ(commands->heater_param_get(kPort, HEATER_PARAM_KI, param), 3);
    EXPECT_EQ(*param, 9.5f);
}

// One reply text, one call, one expectation on what the call returned.
struct ReplyCase {
    const char* what;
    std::string returnJson; // value of "__return__"; empty: the key is missing
    std::function<void(KorvoCommandInterface&)> callAndCheck;
};

TEST_F(CommandTest, ResultsAreDecodedByTheirType) {
    // Worked truncations: 4294967297 is 2^32+1, so int gets 1. 65535 in a signed 16-bit short is
    // -1. 263 is 256+7, so unsigned char gets 7. In [-23,489,0], both -23 and 489 (256+233) have
    // low byte 0xE9.
    const std::vector<ReplyCase> cases = {
        {"int", "-5", [](auto& c) { EXPECT_EQ(c.servo_dc_position_get(kPort, SERVO_DC_Z), -5); }},
        {"int truncated to 32 bits", "4294967297", [](auto& c) { EXPECT_EQ(c.wifi_disconnect(kPort, WIFI_INTERFACE_CLIENT), 1); }},
        {"short truncated to 16 bits", "65535", [](auto& c) { EXPECT_EQ(c.heater_turn_on(kPort), -1); }},
        {"unsigned char", "7", [](auto& c) { EXPECT_EQ(c.load_initiate(kPort), 7); }},
        {"unsigned char keeps the low 8 bits", "263", [](auto& c) { EXPECT_EQ(c.unload_initiate(kPort), 7); }},
        {"bool from any nonzero integer", "2", [](auto& c) { EXPECT_TRUE(c.jm_are_network_tasks_enabled(kPort)); }},
        {"bool from 0", "0", [](auto& c) { EXPECT_FALSE(c.servo_dc_move_active(kPort, SERVO_DC_Z)); }},
        {"enumeration", "2", [](auto& c) { EXPECT_EQ(c.heater_state_get(kPort), HEATER_STATE_AT_TEMP); }},
        {"enumeration value the header does not name", "77",
         [](auto& c) { EXPECT_EQ(static_cast<int>(c.servo_dc_move_dir_get(kPort, SERVO_DC_X)), 77); }},
        {"float from an integer", "3", [](auto& c) { EXPECT_EQ(c.servo_dc_target_get_client(kPort, SERVO_DC_Z), 3.0f); }},
        {"float", "12.5", [](auto& c) { EXPECT_EQ(c.servo_dc_position_get_client(kPort, SERVO_DC_Z), 12.5f); }},
        {"text with terminator", "[86,49,0]",
         [](auto& c) {
             // Comparing 3 bytes includes the terminator, so the buffer must hold exactly
             // 'V','1',0.
             auto version = c.bio_get_version(kPort);
             ASSERT_TRUE(version);
             EXPECT_EQ(std::memcmp(version.get(), "V1", 3), 0);
         }},
        {"text without terminator gets one", "[86,49]",
         [](auto& c) {
             // The reply has no trailing 0, yet three bytes match "V1", so the decoder appends the
             // terminator itself.
             auto serial = c.bio_get_serial(kPort);
             ASSERT_TRUE(serial);
             EXPECT_EQ(std::memcmp(serial.get(), "V1", 3), 0);
         }},
        {"empty text array is the empty text", "[]",
         [](auto& c) {
             // "[]" gives a non-null buffer holding just the terminator. A missing key gives a
             // null pointer instead (see the failure cases).
             auto name = c.servo_dc_name_str_get(kPort, SERVO_DC_Z);
             ASSERT_TRUE(name);
             EXPECT_EQ(name.get()[0], '\0');
         }},
        {"text bytes keep their low 8 bits", "[-23,489,0]",
         [](auto& c) { EXPECT_EQ(std::memcmp(c.bio_get_version(kPort).get(), "\xE9\xE9", 3), 0); }},
        {"record", R"({"total_size":1000,"block_count":2,"block_size":512,"extra":1})",
         [](auto& c) {
             // The unknown "extra" field is ignored, not an error.
             const storage_info_t info = c.sd_mmc_get_storage_info(kPort);
             EXPECT_EQ(info.total_size, 1000u);
             EXPECT_EQ(info.block_count, 2u);
             EXPECT_EQ(info.block_size, 512u);
         }},
        {"record missing a group leaves it zero",
         R"({"ifc_config":{"auto_connect":1,"auto_connect_timeout":9},"ip_config":{"ip":[10,0,0,7]}})",
         [](auto& c) {
             // hdw_config is absent from the reply, so its fields must stay zero. Only the named
             // fields of the groups that are present are filled.
             const wifi_config_t config = c.wifi_client_get_configuration(kPort, WIFI_INTERFACE_CLIENT);
             EXPECT_TRUE(config.ifc_config.auto_connect);
             EXPECT_EQ(config.ifc_config.auto_connect_timeout, 9u);
             EXPECT_EQ(config.ip_config.ip[3], 7);
             EXPECT_EQ(std::vector<uint8_t>(config.hdw_config.mac_address, config.hdw_config.mac_address + 6),
                       std::vector<uint8_t>(6, 0));
             EXPECT_EQ(config.hdw_config.patch_version[0] | config.hdw_config.patch_version[1], 0);
         }},
        {"record text longer than its field fills the field only",
         R"({"connected":1,"ip_config":{"connected_ssid":)" + bytes(std::vector<int>(40, 65), 40) + "}}",
         [](auto& c) {
             // The reply has 40 'A' bytes. Only the 32 the field holds are compared, and nothing
             // is written past it.
             const wifi_status_t status = c.wifi_client_get_status(kPort, WIFI_INTERFACE_CLIENT);
             EXPECT_TRUE(status.connected);
             EXPECT_EQ(std::string(status.ip_config.connected_ssid, 32), std::string(32, 'A'));
         }},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the responder but reuses the same interface, so state left by one
        // decode cannot hide in a fresh object.
        answerWith(c.returnJson);
        c.callAndCheck(*commands);
        EXPECT_TRUE(commands->last_command_answered());
    }
}

TEST_F(CommandTest, MissingOrMistypedResultsGiveTheZeroValue) {
    // Only the JSON type matters. A string "7", an array [7] and the literal true all give the
    // zero value: bool comes only from integers, text only from an array of integers.
    const std::vector<ReplyCase> cases = {
        {"int, missing", "", [](auto& c) { EXPECT_EQ(c.servo_dc_position_get(kPort, SERVO_DC_Z), 0); }},
        {"int, string", R"("7")", [](auto& c) { EXPECT_EQ(c.wifi_start_wifi(kPort, WIFI_INTERFACE_CLIENT), 0); }},
        {"int, array", "[7]", [](auto& c) { EXPECT_EQ(c.wifi_stop_wifi(kPort, WIFI_INTERFACE_CLIENT), 0); }},
        {"bool, missing", "", [](auto& c) { EXPECT_FALSE(c.gpio_get_raw(kPort, GPIO_FAN)); }},
        {"bool, literal true", "true", [](auto& c) { EXPECT_FALSE(c.servo_dc_put_idle(kPort, SERVO_DC_Z)); }},
        {"float, missing", "", [](auto& c) { EXPECT_EQ(c.servo_dc_position_get_client(kPort, SERVO_DC_Z), 0.0f); }},
        {"text, missing", "", [](auto& c) { EXPECT_FALSE(c.bio_get_version(kPort)); }},
        {"text, number", "86", [](auto& c) { EXPECT_FALSE(c.bio_get_serial(kPort)); }},
        {"text, array with a string", R"([86,"1",0])", [](auto& c) { EXPECT_FALSE(c.bio_get_version(kPort)); }},
        {"record, missing", "",
         [](auto& c) {
             const read_byte_return_t result = c.sd_mmc_read_byte(kPort, 0);
             EXPECT_EQ(result.byteread, 0);
             EXPECT_EQ(result.timetoread, 0u);
         }},
        {"record, array of objects", R"([{"n":3}])",
         [](auto& c) { EXPECT_EQ(c.servo_dc_move_metrics_get(kPort, SERVO_DC_Z).n, 0u); }},
        {"record fields of the wrong type", R"({"success":"yes","timetowrite":[5]})",
         [](auto& c) {
             // Each mistyped field falls back to zero on its own while the record as a whole still
             // decodes.
             const write_byte_return_t result = c.sd_mmc_write_byte(kPort, 0, 1);
             EXPECT_EQ(result.success, 0);
             EXPECT_EQ(result.timetowrite, 0u);
         }},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.returnJson);
        c.callAndCheck(*commands);
        EXPECT_TRUE(commands->last_command_answered()) << "a reply without a usable result is still a reply";
    }
}

TEST_F(CommandTest, FailedExchangeReturnsZeroAndIsReportedOnlyToThisThread) {
    // A successful exchange comes first, so the false reported after the port-9 calls comes from
    // those failures and not from an initial state.
    answerWith("[86,49,0]");
    ASSERT_TRUE(commands->bio_get_version(kPort));
    ASSERT_TRUE(KorvoTransport::last_exchange_succeeded());

    // StdoutCapture collects what the library prints; a failed send prints a line starting "Send
    // failed - ".
    StdoutCapture out;
    const uint8_t emptyPort = 9;
    // Port 9 has no printer. Each return type gives its zero: null text, a record whose target is
    // 0.0, and a byte 0.
    EXPECT_FALSE(commands->bio_get_version(emptyPort));
    EXPECT_EQ(commands->servo_dc_move_default(emptyPort).target, 0.0);
    EXPECT_EQ(commands->load_initiate(emptyPort), 0);
    EXPECT_FALSE(KorvoTransport::last_exchange_succeeded());
    EXPECT_FALSE(commands->last_command_answered());
    EXPECT_NE(out.take().find("Send failed - "), std::string::npos);

    bool otherThreadSawSuccess = false;
    // The other thread installs its own responder and gets a full success. The main thread's
    // last_command_answered must still be false afterwards, so that state is kept per thread.
    std::thread([&] {
        answerWith("5");
        otherThreadSawSuccess = commands->wifi_start_wifi(kPort, WIFI_INTERFACE_CLIENT) == 5 &&
                                commands->last_command_answered();
    }).join();
    EXPECT_TRUE(otherThreadSawSuccess);
    EXPECT_FALSE(commands->last_command_answered()) << "this thread's last exchange still failed";
}

} // namespace
