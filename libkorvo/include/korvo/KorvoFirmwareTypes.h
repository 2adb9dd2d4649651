// The printer firmware's records and enumerations, laid out as the firmware declares them.
#pragma once

#include <cstdint>

// The records are template arguments of the codec instantiations the library exports; a hidden type
// would make those instantiations hidden too, and programs that build commands themselves could not
// link them.
#pragma GCC visibility push(default)

// Every enumeration travels as a plain signed 32-bit integer. The fixed underlying type lets a value
// the firmware adds later pass through unchanged instead of being out of range.

enum gcode_process_result_t : int32_t {
    GCODE_PROCESS_OK = 0,
    GCODE_PROCESS_ERROR = 1,
    GCODE_PROCESS_BUSY = 2,
    GCODE_PROCESS_UNKNOWN_COMMAND = 3,
};

enum wifi_interface_t : int32_t {
    WIFI_INTERFACE_CLIENT = 0, // the only interface the program addresses
    WIFI_INTERFACE_ACCESS_POINT = 1,
};

enum servo_dc_name_t : int32_t {
    SERVO_DC_X = 0,
    SERVO_DC_Y = 1,
    SERVO_DC_Z = 2, // the axis moved to raise the print head
    SERVO_DC_EXTRUDER = 3,
};

enum servo_move_call_result_t : int32_t {
    SERVO_MOVE_CALL_OK = 0,
    SERVO_MOVE_CALL_BUSY = 1,
    SERVO_MOVE_CALL_INVALID = 2,
};

enum servo_dc_move_dir_t : int32_t {
    SERVO_DC_MOVE_DIR_NONE = 0,
    SERVO_DC_MOVE_DIR_POSITIVE = 1,
    SERVO_DC_MOVE_DIR_NEGATIVE = 2,
};

enum heater_params_t : int32_t {
    HEATER_PARAM_KP = 0,
    HEATER_PARAM_KI = 1,
    HEATER_PARAM_KD = 2,
    HEATER_PARAM_MAX_TEMP = 3,
};

enum HEATER_VARS_m : int32_t {
    HEATER_VAR_TARGET_TEMP = 0,
    HEATER_VAR_CURRENT_TEMP = 1,
    HEATER_VAR_DUTY = 2,
};

enum heater_state_t : int32_t {
    HEATER_STATE_OFF = 0,
    HEATER_STATE_HEATING = 1,
    HEATER_STATE_AT_TEMP = 2,
};

enum heater_fault_t : int32_t {
    HEATER_FAULT_NONE = 0,
    HEATER_FAULT_THERMISTOR_OPEN = 1,
    HEATER_FAULT_THERMISTOR_SHORT = 2,
    HEATER_FAULT_RUNAWAY = 3,
};

enum heater_guardband_t : int32_t {
    HEATER_GUARDBAND_OUTSIDE = 0,
    HEATER_GUARDBAND_INSIDE = 1,
};

enum gpio_name_t : int32_t {
    GPIO_FAN = 0,
    GPIO_HEAD_LIGHT = 1,
    GPIO_RAW_0 = 2,
};

enum gpio_input_name_t : int32_t {
    GPIO_INPUT_FILAMENT = 0,
    GPIO_INPUT_DOOR = 1,
    GPIO_INPUT_BUTTON = 2,
};

enum input_state_t : int32_t {
    INPUT_STATE_LOW = 0,
    INPUT_STATE_HIGH = 1,
};

enum hbridge_name_t : int32_t {
    HBRIDGE_0 = 0,
    HBRIDGE_1 = 1,
};

enum ui_led_t : int32_t {
    UI_LED_POWER = 0,
    UI_LED_STATUS = 1,
    UI_LED_WIFI = 2,
};

// Records. Members are zero when value-initialised (`wifi_config_t config{};`); the field order,
// widths and signedness are the firmware's and must not change. Text fields hold their text followed
// by zero bytes.

struct ip_config_t {
    uint8_t ip[4];
    uint8_t subnet_mask[4];
    uint8_t default_gateway[4];
    uint8_t dhcp_server[4];
    uint8_t dns_server[4];
    uint8_t mac_address[6];
    char connected_ssid[32];
};

struct wifi_ifc_config_t {
    bool auto_start;
    bool auto_connect;
    char auto_connect_ssid[32];
    char auto_connect_key[64];
    uint32_t auto_connect_timeout;
};

struct wifi_hdw_config_t {
    uint8_t mac_address[6];
    uint8_t patch_version[2];
};

struct wifi_config_t {
    wifi_ifc_config_t ifc_config;
    wifi_hdw_config_t hdw_config;
    ip_config_t ip_config;
};

struct wifi_status_t {
    bool connected;
    ip_config_t ip_config;
};

struct wifi_client_connect_t {
    char ssid[32];
    char key[64];
    uint32_t timeout;
};

struct wifi_scan_network_t {
    char ssid[32];
    int32_t encryption;
    uint8_t strength;
};

struct servo_dc_gains_t {
    float kp;
    float ki;
    float kd;
    float ka;
    float kv;
    float kf;
};

struct servo_dc_client_config_t {
    uint16_t interrupt_frequency;
    servo_dc_gains_t gains;
    int32_t pwm_cap;
    uint32_t pwm_cap_time;
    int32_t units;
    float pos_res_eu_per_mm;
    float vel_res_mm_per_sec;
    float speed_max;
    float accel_max;
    uint32_t move_dist_min_static;
    uint32_t move_dist_min_dynamic;
    int32_t trace;
};

struct servo_dc_move_config_t {
    int32_t move_type;
    bool start_sync;
    double target;
    float distance;
    float speed_f;
    float accel_f;
    float decel_f;
    uint32_t max_cycles;
    uint32_t metric_skip;
    float speed_offset_upramp_f;
    float speed_offset_downramp_f;
    bool ignore_stalls;
    bool slaved;
    float slave_ratio;
};

struct servo_dc_move_modifier_data_t {
    servo_dc_name_t servo_name;
    int32_t type;
    float pos;
    float vel;
    float accel;
    float decel;
    float validation_pos;
    bool use_validation_pos;
    bool decel_ramp_skip;
    int32_t data;
    bool active;
};

// Running statistics of a servo's moves (Welford): M2 is the sum of squared deviations from the mean.
struct servo_dc_move_metrics_t {
    uint32_t n;
    float mean;
    float M2;
};

struct storage_info_t {
    uint32_t total_size;
    uint32_t block_count;
    uint32_t block_size;
};

struct read_byte_return_t {
    int16_t byteread;
    uint32_t timetoread;
};

struct write_byte_return_t {
    int16_t success;
    uint32_t timetowrite;
};

#pragma GCC visibility pop
