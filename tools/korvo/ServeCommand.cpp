// korvo serve: takes the printers, starts the host and keeps it told of each printer's reports.
#include "ServeCommand.h"

#include "CliError.h"
#include "Interrupt.h"
#include "Output.h"
#include "PrinterSession.h"
#include "ServePrinters.h"
#ifdef KORVO_WITH_QUEUE
#include "ServeQueue.h"
#endif

#include "HostKeys.h"
#include "HostPrinterLock.h"
#include "HostServer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = PrinterClient::Clock;

// How often each printer is asked for its state: the host answers from the last report.
constexpr std::chrono::milliseconds kPollPeriod{1000};

// An unset or empty HOME falls back to /tmp.
std::string home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/tmp";
}

// Example: with XDG_CONFIG_HOME unset and HOME=/home/u, configFolder gives /home/u/.config/korvo.
// An empty variable counts as unset.
std::string xdg(const char* variable, const std::string& fallback) {
    const char* v = std::getenv(variable);
    return (v && *v ? std::string(v) : home() + "/" + fallback) + "/korvo";
}

// Creates each ancestor in turn, starting from the first component after a leading slash. Example:
// "/a/b" makes "/a", then "/a/b", since substr up to npos is the whole path. Folders that already
// exist are accepted; new ones get mode 0700.
void makeFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw CliError(ExitCode::Failure, "cannot create the folder " + part + ": " + std::strerror(errno));
        if (slash == std::string::npos)
            return;
    }
}

// The name clients reach this computer by: the listening address, or for every address, its host name.
std::string shownAddress(const std::string& address) {
    // An IPv6 literal goes in brackets so it can stand in a URL before ":port": "::1" becomes
    // "[::1]".
    if (address != "0.0.0.0" && address != "::")
        return address.find(':') != std::string::npos ? "[" + address + "]" : address;
    char name[256] = {};
    // One byte is held back so the name stays terminated even when gethostname truncates it.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name)
        return "localhost";
    return name;
}

// All three files live in the config folder.
std::string keysFile() {
    return ServeCommand::configFolder() + "/host-keys";
}
std::string requestsFile() {
    return ServeCommand::configFolder() + "/host-requests";
}
std::string decisionsFile() {
    return ServeCommand::configFolder() + "/host-decisions";
}

// Writes text to path through a private temporary file, so that a reader never sees half of it.
void replaceFile(const std::string& path, const std::string& text) {
    // The temporary file sits next to the target, so rename replaces the target in one step on the
    // same file system. A failure is dropped silently and leaves the target as it was.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) == 0 && written)
        std::rename(temporary.c_str(), path.c_str());
    else
        ::unlink(temporary.c_str());
}

// A missing or unreadable file reads as empty.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

void ServeCommand::exchange(HostKeys& keys) {
    // Taken away first, so that a decision written meanwhile lands in a new file for the next round.
    const std::string taken = decisionsFile() + ".taken";
    // appendDecision opens the file by name with O_CREAT. After this rename, its next line
    // therefore creates a fresh decisions file instead of adding to the one being read.
    if (std::rename(decisionsFile().c_str(), taken.c_str()) == 0) {
        std::istringstream lines(readAll(taken));
        ::unlink(taken.c_str());
        std::string verb, word;
        // Lines are read as pairs of whitespace-separated words; an unknown verb is skipped.
        while (lines >> verb >> word) {
            if (verb == "allow" || verb == "refuse")
                keys.decide(word, verb == "allow");
            else if (verb == "revoke")
                keys.revoke(word);
        }
    }
    std::string text;
    for (const HostKeys::Request& r : keys.pending())
        text += r.token + "\t" + r.app + "\t" + r.user + "\n";
    // The requests file is rewritten only when its content changes, not on every round. Each line
    // holds the token, app and user separated by tabs, which is the form listKeys and decide read.
    if (text != readAll(requestsFile()))
        replaceFile(requestsFile(), text);
}

void ServeCommand::appendDecision(const std::string& line) {
    makeFolder(configFolder());
    // O_APPEND lets several korvo commands add decisions without writing over one another.
    const int fd = ::open(decisionsFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw CliError(ExitCode::Failure, "cannot write " + decisionsFile() + ": " + std::strerror(errno));
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw CliError(ExitCode::Failure, "cannot write " + decisionsFile());
}

void ServeCommand::listKeys() {
    // Keys are read from the keys file itself, so they show whether or not korvo serve is running.
    for (const HostKey& k : HostKeys(keysFile()).keys())
        output_.line("key " + k.key + " " + k.app);
    std::istringstream lines(readAll(requestsFile()));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        const size_t tab2 = line.find('\t', tab + 1);
        // A line without two tabs is skipped.
        if (tab == std::string::npos || tab2 == std::string::npos)
            continue;
        output_.line("request " + line.substr(0, tab) + " " + line.substr(tab + 1, tab2 - tab - 1) + " (user " +
                     line.substr(tab2 + 1) + ")");
    }
}

void ServeCommand::decide(const std::string& token, bool allow) {
    // The token, followed by a tab, must appear in the requests file the serving korvo keeps.
    if (readAll(requestsFile()).find(token + "\t") == std::string::npos)
        throw CliError(ExitCode::Usage, "no key request " + token + " is waiting (korvo serve keys list shows them)");
    appendDecision((allow ? "allow " : "refuse ") + token);
    output_.line(std::string(allow ? "Allowed" : "Refused") + " request " + token +
                 "; the serving korvo tells the app when it asks next");
}

void ServeCommand::revoke(const std::string& key) {
    if (!HostKeys(keysFile()).revoke(key))
        throw CliError(ExitCode::Usage, "no such key (korvo serve keys list shows them)");
    appendDecision("revoke " + key);  // the serving korvo holds the keys in memory too
    output_.line("Revoked the key");
}

ServeCommand::ServeCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

std::string ServeCommand::configFolder() {
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::string ServeCommand::dataFolder() {
    return xdg("XDG_DATA_HOME", ".local/share");
}

void ServeCommand::run(const Choices& choices) {
    // The lock is taken before anything else, so a refused start changes no files.
    const HostPrinterLock printerLock("korvo serve");
    if (!printerLock.acquired())
        throw CliError(ExitCode::PrinterError, printerLock.refusal());

    HostConfig config;
    config.address = !choices.address.empty() ? choices.address : choices.open ? "0.0.0.0" : "127.0.0.1";
    config.port = choices.port;
    config.spool_dir = choices.spool.empty() ? dataFolder() + "/spool" : choices.spool;
    makeFolder(configFolder());
    makeFolder(config.spool_dir);
    HostKeys keys(keysFile());
    // Decisions written while no korvo served are about requests that are gone.
    ::unlink(decisionsFile().c_str());
    // A first key is made when none exists, so that there is a key to show below.
    if (keys.keys().empty())
        keys.add("korvo serve");

    PrinterClient& client = session_.client();
    ServePrinters printers(client, config.spool_dir);
#ifdef KORVO_WITH_QUEUE
    // A print for a busy printer waits in the program's queue, and korvo serve runs that queue.
    ServeQueue queue(printers, output_);
    // printers keeps this callback, which refers to queue; setLater({}) at the end drops it.
    printers.setLater([&queue](const std::string& id, const std::string& model, const std::string& file,
                               const std::string& name) { return queue.later(id, model, file, name); });
#endif
    HostServer server(config, printers, keys);
    try {
        server.start();
    } catch (const std::exception& e) {
        throw CliError(ExitCode::Failure, std::string("cannot serve: ") + e.what());
    }
    // base is the address shown to people. Each printer's own address is base plus its path.
    const std::string base = "http://" + shownAddress(config.address) + ":" + std::to_string(server.port());
    output_.line("Serving on " + base + "/ (Ctrl-C stops)");
    output_.line("API key: " + keys.keys().front().key);
    output_.onInterrupt("");

    std::map<uint8_t, std::string> announced;  // port → CPU id shown
    while (!Interrupt::requested()) {
        const std::set<uint8_t> ports = client.connected();
        // Ports that dropped out of the connected list are reported to printers and forgotten, so
        // a printer plugged back in is announced again.
        for (auto it = announced.begin(); it != announced.end();) {
            if (ports.count(it->first)) {
                ++it;
                continue;
            }
            printers.gone(it->first);
            output_.line("Printer " + it->second + " on port " + std::to_string(it->first) + " went away");
            it = announced.erase(it);
        }
        for (uint8_t port : ports) {
            // A port that is busy sending a file is not asked for its status this round.
            if (printers.sending(port))
                continue;
            try {
                client.RequestStatus(port);
            } catch (const std::exception&) {
                // Unplugged between the list and the request: the next round sees it gone.
            }
        }
        // One deadline serves every port in the round, so draining reports takes about kPollPeriod
        // in all, not per port.
        const auto deadline = Clock::now() + kPollPeriod;
        std::map<uint8_t, KorvoJobInterface::StatusMsg> latest;
        for (uint8_t port : ports) {
            KorvoJobInterface::StatusMsg status;
            while (client.nextReport(port, deadline, status) == PrinterClient::Wait::Report) {
                if (status.cpu_id.empty())
                    continue;
                printers.report(port, status, Clock::now());
                // latest keeps the last report of each port this round, for the queue's step.
                latest[port] = status;
                auto& shown = announced[port];
                // A printer is announced when its port first reports, and again when a different
                // CPU id appears there.
                if (shown != status.cpu_id) {
                    shown = status.cpu_id;
                    output_.line("Printer " + status.model_name + " on port " + std::to_string(port) + ": " + base +
                                 HostServer::base_path(status.cpu_id) + "/");
                }
                if (Clock::now() >= deadline)
                    break;
            }
        }
        // Key decisions written by other korvo commands are applied once per round.
        exchange(keys);
#ifdef KORVO_WITH_QUEUE
        queue.step(latest);
#endif
        // Without printers, wait for one to come (or the period to pass) instead of spinning.
        client.waitForPrinters([&ports](const std::set<uint8_t>& now) { return now != ports; }, deadline);
    }
    // The requests file is removed after the server stops, so korvo serve keys list shows no
    // request that nobody serves any more.
    server.stop();
    ::unlink(requestsFile().c_str());
#ifdef KORVO_WITH_QUEUE
    // queue is destroyed before printers, so the callback that refers to it is cleared here first.
    printers.setLater({});
#endif
    output_.line("Stopped serving");
}
