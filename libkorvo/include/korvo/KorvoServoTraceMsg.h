// One servo trace sample as the firmware's servo_dc_trace_event carries it.
#pragma once

#include <cstdint>

struct servo_trace_msg {
    int16_t servo_name = 0;
    int16_t servo_state = 0;
    int32_t int_cnt = 0;
    int32_t pos_cmd = 0;
    int32_t pos = 0;
    int16_t pwm = 0;
    int32_t padout_dist = 0;
};
