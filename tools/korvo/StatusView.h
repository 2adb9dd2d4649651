// Reads a printer's status report the way people and scripts want it: state names, error texts,
// lines for a terminal and members of a JSON document.
#pragma once

#include "korvo/KorvoJobInterface.h"

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter;

class StatusView {
public:
    using StatusMsg = KorvoJobInterface::StatusMsg;

    enum class State {
        Unknown,
        PreInit,
        Initializing,
        Idle,
        Pausing,
        Paused,
        Unpaused,
        FileRx,
        JobQueued,
        PreparingBuild,
        Building,
        LoadHeating,
        LoadExtruding,
        UnloadHeating,
        UnloadRetracting,
        HomingInit,
        HomingHeating,
        HomingCooling,
        HomingXY,
        HomingZRough,
        HomingZFine,
        HomingComplete,
        OutOfFilament,
    };

    // The printer's texts carry a 6-character prefix ("PRNST_BUILDING"); what follows names the state.
    static State state(const std::string& text);
    static const char* name(State state);
    // The name, or for a text this tool does not know, the text after its prefix. For scripts.
    static std::string stateLabel(const std::string& text);
    // The state in the words the desktop program's status line uses ("Calibrating carriage"); for a
    // text this tool does not know, the text after its prefix. For people.
    static const char* words(State state);
    static std::string stateWords(const std::string& text);
    static bool isHoming(State state);
    // The states of a job from its upload to its end (homing belongs to a job only once one is on).
    static bool holdsJob(State state);
    // The filament as the desktop program's panel says it ("Loaded", "Not loaded"); a text this tool
    // does not know as it came.
    static std::string filamentWords(const std::string& text);

    // The printer's error codes in words; empty for 0.
    static std::string errorText(int32_t code);

    // Every member of the report, into a JSON object the caller has opened.
    static void writeFields(JsonWriter& json, const StatusMsg& status);
    // The report for people, one fact a line.
    static std::vector<std::string> describe(uint8_t port, const StatusMsg& status);
    // The local time of day ("14:03:27") that timestamps a change for people.
    static std::string wallClock();
    // "215.3 C"
    static std::string temperature(double celsius);
    // State, progress, temperature and error on one line.
    static std::string summary(const StatusMsg& status);
};
