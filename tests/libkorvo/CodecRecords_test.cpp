// The record and value codecs without a printer: key spelling and order of every record, lenient
// reading, record buffers, and the reply record a command keeps.
#include "korvo/korvo.h"

#include <gtest/gtest.h>
#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

// Lets unique_ptr release yajl trees through yajl_tree_free.
struct TreeDeleter {
    void operator()(yajl_val value) const { yajl_tree_free(value); }
};
using Tree = std::unique_ptr<yajl_val_s, TreeDeleter>;

// On a parse error the test records a failure with yajl's message and returns an empty Tree. Later
// codec calls then receive null.
Tree parse(const std::string& json) {
    char error[256] = {};
    Tree tree(yajl_tree_parse(json.c_str(), error, sizeof error));
    EXPECT_TRUE(tree) << error << " in " << json;
    return tree;
}

// Runs the writer on a fresh generator and copies its buffer before yajl_gen_free releases it. The
// default generator writes no whitespace, so the result can be compared with compact literals.
std::string render(const std::function<void(yajl_gen)>& write) {
    yajl_gen generator = yajl_gen_alloc(nullptr);
    write(generator);
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    yajl_gen_get_buf(generator, &buffer, &length);
    std::string text(reinterpret_cast<const char*>(buffer), length);
    yajl_gen_free(generator);
    return text;
}

// Reads the text into a fresh record and writes the record again. A key the table lacks or misspells
// comes back as zero, a field out of order comes back elsewhere, a field read at the wrong width comes
// back changed.
template <class Record> std::string readThenWrite(const std::string& json) {
    // Value-initialised, so a key the reader never stores is written back as 0 and shows up as a
    // mismatch.
    Record record{};
    Tree tree = parse(json);
    EXPECT_TRUE(KorvoValueCodec::read_record(tree.get(), record));
    return render([&](yajl_gen g) { KorvoValueCodec::write_record(g, record); });
}

// Example: zeros(3) is "[0,0,0]", and zeros(0) still gives one element, "[0]". Callers use
// substr(1) to drop the bracket and continue an array opened in a literal. So "[-23," plus
// zeros(31).substr(1) is a 32-element array.
std::string zeros(size_t n) {
    std::string out = "[0";
    for (size_t i = 1; i < n; ++i)
        out += ",0";
    return out + "]";
}

struct RecordCase {
    const char* record;
    std::function<std::string(const std::string&)> readThenWrite;
    std::string json; // every key, in the firmware's order, each with a value its field holds exactly
};

// Integers sit at the edges of their fields (65535, -2147483648, 4294967295, 4000000000), so a
// field read or written at the wrong width or signedness comes back different. Byte arrays hold
// values outside 0..127 (-23, 233, -1), so the sign handling of each array shows in the round
// trip.
TEST(CodecRecords, EveryRecordReadsAndWritesItsKeysInOrder) {
    // Shared by the two WiFi records that embed an IP configuration. Its connected_ssid array has
    // 2 + 30 = 32 elements.
    const std::string ipConfig = R"({"ip":[10,0,0,7],"subnet_mask":[255,255,255,0],"default_gateway":[10,0,0,1],)"
                                 R"("dhcp_server":[10,0,0,2],"dns_server":[8,8,4,4],"mac_address":[1,2,3,4,5,255],)"
                                 R"("connected_ssid":[72,105,)" + zeros(30).substr(1) + "}";
    const std::vector<RecordCase> cases = {
        {"wifi_config_t", readThenWrite<wifi_config_t>,
         R"({"ifc_config":{"auto_start":1,"auto_connect":1,"auto_connect_ssid":[-23,)" + zeros(31).substr(1) +
             R"(,"auto_connect_key":[49,)" + zeros(63).substr(1) +
             R"(,"auto_connect_timeout":4294967295},"hdw_config":{"mac_address":[9,8,7,6,5,4],"patch_version":[1,2]},)"
             R"("ip_config":)" + ipConfig + "}"},
        {"wifi_status_t", readThenWrite<wifi_status_t>, R"({"connected":1,"ip_config":)" + ipConfig + "}"},
        {"wifi_client_connect_t", readThenWrite<wifi_client_connect_t>,
         R"({"ssid":[-1,)" + zeros(31).substr(1) + R"(,"key":[65,)" + zeros(63).substr(1) + R"(,"timeout":7})"},
        {"wifi_scan_network_t", readThenWrite<wifi_scan_network_t>,
         R"({"ssid":[233,)" + zeros(31).substr(1) + R"(,"encryption":-3,"strength":200})"},
        {"servo_dc_client_config_t", readThenWrite<servo_dc_client_config_t>,
         R"({"interrupt_frequency":65535,"gains":{"kp":1.5,"ki":-0.25,"kd":2.0,"ka":3.0,"kv":4.5,"kf":-8.0},)"
         R"("pwm_cap":-2147483648,"pwm_cap_time":4000000000,"units":3,"pos_res_eu_per_mm":0.5,)"
         R"("vel_res_mm_per_sec":0.75,"speed_max":100.0,"accel_max":2000.0,"move_dist_min_static":11,)"
         R"("move_dist_min_dynamic":12,"trace":-1})"},
        {"servo_dc_move_config_t", readThenWrite<servo_dc_move_config_t>,
         R"({"move_type":3,"start_sync":1,"target":-12.125,"distance":0.5,"speed_f":1.5,"accel_f":2.5,)"
         R"("decel_f":3.5,"max_cycles":100,"metric_skip":2,"speed_offset_upramp_f":0.25,)"
         R"("speed_offset_downramp_f":-0.25,"ignore_stalls":1,"slaved":1,"slave_ratio":0.125})"},
        {"servo_dc_move_modifier_data_t", readThenWrite<servo_dc_move_modifier_data_t>,
         R"({"servo_name":2,"type":-4,"pos":1.5,"vel":2.5,"accel":3.5,"decel":4.5,"validation_pos":5.5,)"
         R"("use_validation_pos":1,"decel_ramp_skip":1,"data":-9,"active":1})"},
        {"servo_dc_move_metrics_t", readThenWrite<servo_dc_move_metrics_t>, R"({"n":42,"mean":1.25,"M2":0.5})"},
        {"storage_info_t", readThenWrite<storage_info_t>,
         R"({"total_size":3965190144,"block_count":7744512,"block_size":512})"},
        {"read_byte_return_t", readThenWrite<read_byte_return_t>, R"({"byteread":-1,"timetoread":70000})"},
        {"write_byte_return_t", readThenWrite<write_byte_return_t>, R"({"success":1,"timetowrite":80000})"},
    };
    // SCOPED_TRACE puts the record name on any failure from the comparison.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.readThenWrite(c.json), c.json);
    }
}

struct ReadCase {
    const char* what;
    std::string json;
    std::function<void(const servo_dc_client_config_t&)> check;
};

// Each case starts from a copy of before, whose fields are non-zero. A field the reader left alone
// is thus told apart from one it set to zero. A missing key or a value of the wrong JSON kind
// leaves the field as it was.
TEST(CodecRecords, ReaderTruncatesToWidthAndLeavesUnusableFieldsAlone) {
    servo_dc_client_config_t before{};
    before.interrupt_frequency = 1000;
    before.gains.kp = 7.0f;
    before.pwm_cap = 55;
    before.speed_max = 9.5f;

    // Integers keep the low bits of their width. 65539 is 65536 + 3, so the 16-bit field keeps 3.
    // 4294967295 in a signed 32-bit field reads as -1, and -1 in an unsigned one reads as
    // 4294967295. 2.9 truncates to 2, and 0.1 becomes the nearest float.
    const std::vector<ReadCase> cases = {
        {"missing key", R"({})", [](auto& r) { EXPECT_EQ(r.interrupt_frequency, 1000); }},
        {"string for a number", R"({"pwm_cap":"1"})", [](auto& r) { EXPECT_EQ(r.pwm_cap, 55); }},
        {"literal true for a number", R"({"pwm_cap":true})", [](auto& r) { EXPECT_EQ(r.pwm_cap, 55); }},
        {"array for a float", R"({"speed_max":[1.0]})", [](auto& r) { EXPECT_EQ(r.speed_max, 9.5f); }},
        {"number for a group", R"({"gains":3})", [](auto& r) { EXPECT_EQ(r.gains.kp, 7.0f); }},
        {"group with some keys", R"({"gains":{"ki":2}})",
         [](auto& r) {
             // A group reads only the keys it is given, so kp keeps 7.0. The integer 2 is stored
             // in the float ki as 2.0.
             EXPECT_EQ(r.gains.kp, 7.0f);
             EXPECT_EQ(r.gains.ki, 2.0f);
         }},
        {"16-bit field keeps the low 16 bits", R"({"interrupt_frequency":65539})",
         [](auto& r) { EXPECT_EQ(r.interrupt_frequency, 3); }},
        {"signed 32-bit field wraps", R"({"pwm_cap":4294967295})", [](auto& r) { EXPECT_EQ(r.pwm_cap, -1); }},
        {"unsigned 32-bit field wraps", R"({"pwm_cap_time":-1})",
         [](auto& r) { EXPECT_EQ(r.pwm_cap_time, 4294967295u); }},
        {"integer field from a fraction", R"({"units":2.9})", [](auto& r) { EXPECT_EQ(r.units, 2); }},
        {"float field narrowed", R"({"speed_max":0.1})", [](auto& r) { EXPECT_EQ(r.speed_max, 0.1f); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so one case's writes cannot satisfy the next case's check.
        servo_dc_client_config_t record = before;
        Tree tree = parse(c.json);
        EXPECT_TRUE(KorvoValueCodec::read_record(tree.get(), record));
        c.check(record);
    }

    servo_dc_client_config_t record = before;
    // A top level that is not an object makes read_record return false and leaves every field,
    // pwm_cap included, unchanged.
    for (const char* notAnObject : {"[{}]", "7", R"("x")", "null"}) {
        Tree tree = parse(notAnObject);
        EXPECT_FALSE(KorvoValueCodec::read_record(tree.get(), record)) << notAnObject;
        EXPECT_EQ(record.pwm_cap, 55) << notAnObject;
    }
}

TEST(CodecRecords, ByteArraysStoreWhatFitsAndKeepTheRest) {
    wifi_scan_network_t network{};
    // Filling with 'x' makes every byte the reader did not store visible.
    std::fill(std::begin(network.ssid), std::end(network.ssid), 'x');
    // Traced element by element: 65 is stored as is. 489 is 256 + 233, so its low 8 bits give
    // 0xE9. "B" is skipped, but its slot still counts, so index 2 keeps 'x'. -1 lands at index 3
    // as 0xFF. strength -56 keeps its low 8 bits, 200. The literal true leaves encryption at 0.
    Tree tree = parse(R"({"ssid":[65,489,"B",-1],"strength":-56,"encryption":true})");
    ASSERT_TRUE(KorvoValueCodec::read_record(tree.get(), network));
    EXPECT_EQ(std::string(network.ssid, 5), std::string("A\xE9x\xFFx")) << "low 8 bits; a string element is skipped";
    EXPECT_EQ(std::string(network.ssid + 4, 28), std::string(28, 'x')) << "bytes beyond the array keep their value";
    EXPECT_EQ(network.strength, 200);
    EXPECT_EQ(network.encryption, 0);
}

// Element 7 is no object and yields a zero record, yet it still takes index 1. {"n":3} has no mean
// and leaves the rest of that record at zero.
TEST(CodecRecords, RecordBuffersHoldOneRecordPerElementAndSendOnlyTheFirst) {
    std::shared_ptr<servo_dc_move_metrics_t> buffer;
    Tree tree = parse(R"([{"n":1,"mean":0.5},7,{"n":3}])");
    ASSERT_TRUE(KorvoValueCodec::read_record_buffer(tree.get(), buffer));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.get()[0].n, 1u);
    EXPECT_EQ(buffer.get()[0].mean, 0.5f);
    EXPECT_EQ(buffer.get()[1].n, 0u) << "an element that is no object gives a zero record";
    EXPECT_EQ(buffer.get()[2].n, 3u);

    // Only the first record is written, and keys missing from the input come out as zeros, such as
    // M2 0.0. A null buffer is written as one all-zero record.
    EXPECT_EQ(render([&](yajl_gen g) { KorvoValueCodec::write_record_buffer(g, buffer); }),
              R"([{"n":1,"mean":0.5,"M2":0.0}])");
    EXPECT_EQ(render([](yajl_gen g) {
                  KorvoValueCodec::write_record_buffer(g, std::shared_ptr<storage_info_t>());
              }),
              R"([{"total_size":0,"block_count":0,"block_size":0}])");

    // An empty array succeeds and leaves the buffer null, while a lone object fails.
    tree = parse("[]");
    ASSERT_TRUE(KorvoValueCodec::read_record_buffer(tree.get(), buffer));
    EXPECT_FALSE(buffer);
    tree = parse(R"({"n":1})");
    EXPECT_FALSE(KorvoValueCodec::read_record_buffer(tree.get(), buffer)) << "a lone object is not an array";
}

TEST(CodecValues, NonFiniteNumbersAreSentAsZero) {
    // JSON has no spelling for them, and yajl would leave the key without a value.
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        // Both the double and the float overloads are checked for each non-finite value.
        EXPECT_EQ(render([&](yajl_gen g) {
                      yajl_gen_array_open(g);
                      KorvoValueCodec::write(g, value);
                      KorvoValueCodec::write(g, static_cast<float>(value));
                      yajl_gen_array_close(g);
                  }),
                  "[0,0]");
    }
}

// Template arguments, in order: the result type, then one type per argument, heater_params_t and a
// float buffer. The reply's args are decoded into those types by position. So a=1 must come back
// as HEATER_PARAM_KI, and b as a buffer whose second element is 2.5.
TEST(CommandTemplate, EchoedArgumentsAreDecodedByPositionIntoTheReplyRecord) {
    using HeaterParamGet = KorvoFirmwareCommand<short, heater_params_t, std::shared_ptr<float>>;
    auto param = std::make_shared<float>(9.5f);
    HeaterParamGet command(nullptr, "heater_param_get", 8, {"param_num", "param_val"}, HEATER_PARAM_KD, param);
    EXPECT_EQ(command.return_value, 0);

    // Keys differ from the request's on purpose: position, not name, selects the argument.
    Tree data = parse(R"({"command":{"idx":9,"name":"echo","args":{"a":1,"b":[1.5,2.5]},"__return__":-4}})");
    auto reply = std::make_shared<KorvoCommand>(nullptr, KorvoMessage::Response | KorvoMessage::Twoway, command.id(),
                                                data.get());
    // next_id() takes a fresh id on each call. Seeing exactly one more after receive_response
    // shows that building the reply record used no id.
    const int32_t idBefore = KorvoMessage::next_id();
    command.receive_response(reply);
    EXPECT_EQ(KorvoMessage::next_id(), idBefore + 1) << "the reply record takes no id";

    EXPECT_EQ(command.return_value, -4);
    // The reply fills the reply record, not the caller's argument objects, so param keeps 9.5.
    EXPECT_EQ(*param, 9.5f);
    auto record = std::dynamic_pointer_cast<HeaterParamGet>(command.response());
    ASSERT_TRUE(record);
    // The reply record takes the command's id, but its name and index come from the reply ("echo",
    // 9).
    EXPECT_EQ(record->id(), command.id());
    EXPECT_EQ(record->command_name, "echo");
    EXPECT_EQ(record->command_index, 9);
    EXPECT_EQ(std::get<0>(record->args), HEATER_PARAM_KI);
    ASSERT_TRUE(std::get<1>(record->args));
    EXPECT_EQ(std::get<1>(record->args).get()[1], 2.5f);
    EXPECT_EQ(record->data(), nullptr) << "the received tree is freed after the hand-over";

    // A reply without "command" still counts as a reply; the result keeps its value.
    Tree empty = parse("{}");
    // A second reply replaces the reply record. With no "command" key it brings no __return__, so
    // return_value stays -4.
    command.receive_response(std::make_shared<KorvoCommand>(nullptr, KorvoMessage::Response, command.id(), empty.get()));
    EXPECT_NE(command.response(), record) << "the earlier reply record is replaced";
    EXPECT_TRUE(command.response());
    EXPECT_EQ(command.return_value, -4);
}

} // namespace
