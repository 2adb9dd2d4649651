// Our own guess at how long a G-code file's commands take, from its moves and waits.
#pragma once

#include "timing/SampledTimeline.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Follows what a typical firmware does with the commands: moves at their feed rate under the
// acceleration and feed-rate limits (M201/M203/M204, M220), joined at corner speeds that depend on the
// angle between them, planned over a short look-ahead like the firmware's own move buffer; arcs by their
// length; dwells; heating waits at rough heating rates; homing roughly. It is an estimate: the printer's
// real pace is measured against it later.
//
// Time is handed out as moves leave the look-ahead: each timed line adds (its end offset, the seconds
// before that end) to the sink.
class GcodeMotionTimer {
public:
    // One command's parameters, by letter.
    struct Params {
        uint32_t present = 0; // bit (letter - 'A')
        std::array<double, 26> value{};

        bool has(char letter) const { return (present >> (letter - 'A')) & 1u; }
        double get(char letter) const { return value[size_t(letter - 'A')]; }
        void set(char letter, double v) {
            present |= 1u << (letter - 'A');
            value[size_t(letter - 'A')] = v;
        }
        void drop(char letter) {
            present &= ~(1u << (letter - 'A'));
            value[size_t(letter - 'A')] = 0.0;
        }
    };

    // The most planned time any one file may claim, and what a slicer's timing marks may say.
    static constexpr double kMaxPlannedSeconds = 1e7;

    GcodeMotionTimer();

    // One command ('G' or 'M' and its number) from the line from beginOffset up to endOffset.
    void command(char letter, int number, const Params& params, uint64_t beginOffset, uint64_t endOffset);
    // The end of the file: the last moves come to a stop.
    void finish();

    // Whether any move or wait was seen at all.
    bool sawMotion() const { return sawMotion_; }
    // Seconds planned before committedOffset(); grows as moves leave the look-ahead.
    double committedSeconds() const { return committed_; }
    uint64_t committedOffset() const { return committedOffset_; }
    void setSink(SampledTimeline* sink);

private:
    struct Move {
        double length;
        double maxSpeed;
        double accel;
        double maxEntry; // the corner with the move before
        uint64_t beginOffset;
        uint64_t endOffset;
    };
    static constexpr size_t kLookAhead = 16;

    static Params sane(char letter, int number, const Params& params);
    void move(const Params& params, bool arc, bool clockwise);
    void queue(double dx, double dy, double dz, double de, double length, bool travel);
    void commitFirst(double lastExit);
    void flush();
    void wait(double seconds);
    void home(const Params& params);
    void heat(int heater, const Params& params, bool waitForIt);
    double heaterTemperature(int heater) const;

    // Positions in millimetres; the four axes are X, Y, Z, E.
    std::array<double, 4> position_{};
    std::array<double, 4> maxFeed_;  // mm/s
    std::array<double, 4> maxAccel_; // mm/s^2
    double printAccel_;
    double travelAccel_;
    double retractAccel_;
    double feed_;        // mm/s
    double feedPercent_; // M220
    double units_;       // 1 for mm, 25.4 for inches
    bool relative_ = false;
    bool relativeE_ = false;

    // The previous move's direction in XYZ (zero for none or an extruder-only move) and its speed cap.
    std::array<double, 3> lastUnit_{};
    double lastMaxSpeed_ = 0.0;

    std::array<Move, kLookAhead> ring_{};
    size_t head_ = 0;
    size_t count_ = 0;
    double exitSpeed_ = 0.0; // of the last committed move

    // Hot end (0) and bed (1): the temperature a heater started from, its target and when it was set.
    struct Heater {
        double from;
        double target;
        double setAt;
        double rate; // degrees per second, heating; cooling goes at half
    };
    std::array<Heater, 2> heaters_;

    double committed_ = 0.0;
    uint64_t committedOffset_ = 0;
    SampledTimeline* sink_ = nullptr;
    uint64_t lineBegin_ = 0;
    uint64_t lineEnd_ = 0;
    bool sawMotion_ = false;
};
