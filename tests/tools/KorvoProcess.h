// Runs the real korvo binary as a child process with the environment a test gives it, capturing its
// output and exit status; a run that outlives its limit is killed and reported, never waited on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class KorvoProcess {
public:
    // A value of nullopt removes the variable from the child's environment.
    using Environment = std::map<std::string, std::optional<std::string>>;

    struct Result {
        int exitCode = -1;     // the exit status, or -1 when the process did not exit by itself
        bool timedOut = false; // killed because it ran past its limit
        std::string out;
        std::string err;
        std::vector<std::string> outLines() const;
    };

    KorvoProcess(const std::vector<std::string>& args, const Environment& environment, const std::string& input = "");
    ~KorvoProcess();
    KorvoProcess(const KorvoProcess&) = delete;
    KorvoProcess& operator=(const KorvoProcess&) = delete;

    // Collects output until what standard output holds so far satisfies done; false when the limit
    // passes or the process ends first.
    bool waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    void signal(int number);
    Result finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // This process's environment with the changes applied, as "NAME=value" entries.
    static std::vector<std::string> environmentWith(const Environment& changes);

    static Result run(const std::vector<std::string>& args, const Environment& environment,
                      const std::string& input = "", std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    // Reads what is there within the wait; false once both pipes are closed.
    bool pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};
