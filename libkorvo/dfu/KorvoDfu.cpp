// Runs dfu-util without a shell and reads its listing and progress from its standard output.
#include "korvo/KorvoDfu.h"

#include "korvo/KorvoException.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

namespace {

const char* const kOpenFailed = "Failed to open dfu-util pipe.";

// Line-wise reads into a buffer of this size split long output into pieces of at most 127 characters;
// percentages are recognised per piece, so the size is part of the observable behaviour.
constexpr int kPieceBuffer = 128;

std::string currentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The working directory is never searched, not even through an empty or relative PATH element:
// a dfu-util planted in whatever folder the user happens to be in would run with their rights.
std::string findProgram(std::string& why) {
    const char* override = std::getenv("KORVO_DFU_UTIL");
    if (override != nullptr && *override != '\0')
        return override;
    const char* path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/bin:/usr/bin";
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = directories.find(':', start);
        const std::string directory =
            directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!directory.empty() && directory.front() == '/') {
            const std::string candidate = directory + "/dfu-util";
            if (isExecutableFile(candidate))
                return candidate;
        }
        if (end == std::string::npos) {
            why = "dfu-util was not found on PATH";
            return {};
        }
        start = end + 1;
    }
}

// A process started with stdin, stdout or stderr closed hands those numbers out for new pipes; the
// child's dup2 onto 0 and 1 would then overwrite them, so keep our pipe ends above them.
bool moveAboveStdio(int& fd) {
    if (fd > STDERR_FILENO)
        return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
    return moved >= 0;
}

bool makePipe(int (&ends)[2]) {
    // Close-on-exec so that a dfu-util started concurrently by another object cannot inherit our write
    // end and keep our pipe from reaching end of file.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    if (moveAboveStdio(ends[0]) && moveAboveStdio(ends[1]))
        return true;
    if (ends[0] >= 0)
        close(ends[0]);
    if (ends[1] >= 0)
        close(ends[1]);
    return false;
}

void reap(pid_t child) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Only async-signal-safe calls: another thread may have held a lock at the moment of fork.
[[noreturn]] void runInChild(const char* program, char* const* argv, int output, int status) {
    if (output == STDOUT_FILENO)
        fcntl(output, F_SETFD, 0);
    else
        dup2(output, STDOUT_FILENO);
    int input = open("/dev/null", O_RDONLY);
    if (input >= 0 && input != STDIN_FILENO) {
        dup2(input, STDIN_FILENO);
        close(input);
    }
    // The host may ignore SIGPIPE or block signals; dfu-util should start with the usual defaults.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execv(program, argv);
    int error = errno;
    ssize_t ignored = write(status, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// why receives the reason when the program cannot be started.
void startTool(const std::vector<std::string>& arguments, FILE*& pipe, pid_t& child, std::string& why) {
    why.clear();
    std::string program = findProgram(why);
    if (program.empty())
        throw KorvoException(kOpenFailed);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    auto fail = [&](int error) {
        why = program + ": " + std::strerror(error);
        throw KorvoException(kOpenFailed);
    };
    int output[2];
    if (!makePipe(output))
        fail(errno);
    // The child reports a failed exec here; a successful exec closes it unwritten.
    int status[2];
    if (!makePipe(status)) {
        const int error = errno;
        close(output[0]);
        close(output[1]);
        fail(error);
    }

    pid_t pid = fork();
    if (pid == 0)
        runInChild(program.c_str(), argv.data(), output[1], status[1]);
    close(output[1]);
    close(status[1]);
    if (pid < 0) {
        const int error = errno;
        close(output[0]);
        close(status[0]);
        fail(error);
    }

    int error = 0;
    ssize_t got;
    do {
        got = read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    const int readError = errno;
    close(status[0]);
    // Nothing read: the exec succeeded. Otherwise the child sent its exec error.
    FILE* stream = nullptr;
    if (got == 0) {
        stream = fdopen(output[0], "r");
        if (stream == nullptr)
            error = errno;
    } else if (got < 0) {
        error = readError;
    } else if (got != static_cast<ssize_t>(sizeof error)) {
        error = EIO;
    }
    if (stream == nullptr) {
        close(output[0]);
        reap(pid);
        fail(error);
    }
    pipe = stream;
    child = pid;
}

void finishTool(FILE*& pipe, pid_t& child) {
    if (pipe != nullptr)
        fclose(pipe);
    pipe = nullptr;
    if (child > 0)
        reap(child);
    child = -1;
}

// A signal arriving mid-read must not look like the end of dfu-util's output.
bool readPiece(FILE* pipe, char (&piece)[kPieceBuffer]) {
    for (;;) {
        if (fgets(piece, kPieceBuffer, pipe) != nullptr)
            return true;
        if (!ferror(pipe) || errno != EINTR)
            return false;
        clearerr(pipe);
    }
}

} // namespace

KorvoDfu::KorvoDfu() : pipe_(nullptr), toolDirectory_(currentDirectory()), child_(-1) {}

KorvoDfu::KorvoDfu(const KorvoDfu& other) : pipe_(nullptr), toolDirectory_(other.toolDirectory_), child_(-1) {}

const std::string& KorvoDfu::StartError() const {
    return startError_;
}

KorvoDfu& KorvoDfu::operator=(const KorvoDfu& other) {
    toolDirectory_ = other.toolDirectory_;
    return *this;
}

KorvoDfu::~KorvoDfu() {
    finishTool(pipe_, child_);
}

std::list<KorvoDfu::DfuDevice_t> KorvoDfu::GetDfuDevices() {
    FILE* pipe = nullptr;
    pid_t child = -1;
    try {
        startTool({"-l"}, pipe, child, startError_);
    } catch (const KorvoException&) {
        // Without the program there is nothing in DFU mode that could be flashed; flashing itself
        // still reports the missing program.
        return {};
    }
    std::string output;
    try {
        char piece[kPieceBuffer];
        while (readPiece(pipe, piece))
            output += piece;
    } catch (...) {
        finishTool(pipe, child);
        throw;
    }
    finishTool(pipe, child);

    static const std::regex deviceLine(
        "Found\\s+DFU:\\s+\\[[a-zA-Z0-9]+:[a-zA-Z0-9]+\\].*serial=\"[a-zA-Z0-9]+\".*\\n");
    static const std::regex ids("[a-zA-Z0-9]+:[a-zA-Z0-9]+");
    static const std::regex serialPart("serial=\"[a-zA-Z0-9]+\"");
    static const std::regex quoted("\"[a-zA-Z0-9]+\"");
    static const std::regex word("[a-zA-Z0-9]+");

    std::list<DfuDevice_t> devices;
    for (std::sregex_iterator it(output.begin(), output.end(), deviceLine), end; it != end; ++it) {
        const std::string line = it->str();
        DfuDevice_t device;
        std::smatch found;
        std::regex_search(line, found, ids);
        const std::string pair = found.str();
        const std::string::size_type colon = pair.find(':');
        device.vid = pair.substr(0, colon);
        device.pid = pair.substr(colon + 1);
        std::regex_search(line, found, serialPart);
        const std::string part = found.str();
        std::regex_search(part, found, quoted);
        const std::string inQuotes = found.str();
        std::regex_search(inQuotes, found, word);
        device.serial = found.str();
        devices.push_back(device);
    }
    return devices;
}

void KorvoDfu::UpdateDevice(DfuDevice_t device, std::string firmwareFile, ProgressCallback_t callback) {
    // The path stays one argument however it is spelled; no shell ever sees it.
    const std::vector<std::string> arguments{
        "-d", device.vid + ":" + device.pid, "-a", "0", "-S", device.serial, "-D", firmwareFile};
    if (callback != nullptr)
        callback(0.0, device);
    startTool(arguments, pipe_, child_, startError_);

    static const std::regex percentage("\\s[0-9]+%\\s");
    std::string log;
    bool progressSeen = false;
    try {
        char piece[kPieceBuffer];
        while (readPiece(pipe_, piece)) {
            log += piece;
            for (std::cregex_iterator it(piece, piece + std::char_traits<char>::length(piece), percentage), end;
                 it != end; ++it) {
                const std::string text = it->str();
                const double value = std::stod(text.substr(1, text.size() - 3));
                progressSeen = true;
                if (callback != nullptr)
                    callback(value, device);
            }
        }
    } catch (...) {
        // Closing our end now would kill dfu-util with SIGPIPE half-way through writing the image.
        char rest[kPieceBuffer];
        while (readPiece(pipe_, rest)) {
        }
        finishTool(pipe_, child_);
        throw;
    }
    finishTool(pipe_, child_);

    if (callback != nullptr)
        callback(100.0, device);
    if (!progressSeen)
        throw KorvoException("Failed to update device, pipe log: " + log);
}
