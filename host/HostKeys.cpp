// API keys on disk (one "key<TAB>app" line each, the file 0600, replaced atomically) and the pending
// application-key requests, which are forgotten ten minutes after they were made or decided.
#include "HostKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {
// Lifetime counts from the time in request_times_, which request() sets and decide() resets. A
// decided request therefore stays pollable for ten more minutes.
constexpr auto request_lifetime = std::chrono::minutes(10);
// Requests need no key: a cap keeps a client from flooding the owner with questions.
constexpr size_t max_pending = 16;
}

HostKeys::HostKeys(std::string file) : file_(std::move(file))
{
    load();
}

bool HostKeys::equal_constant_time(const std::string &a, const std::string &b)
{
    // Every byte of `b` (the stored key) is looked at, whatever `a` holds.
    unsigned diff = a.size() != b.size();
    for (size_t i = 0; i < b.size(); ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= x ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

std::string HostKeys::random_token(size_t bytes)
{
    // Each byte is the low 8 bits of one random_device draw, written as two uppercase hex digits:
    // 16 bytes give a 32-character token.
    std::random_device device;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xFF;
        out += hex[v >> 4];
        out += hex[v & 0xF];
    }
    return out;
}

bool HostKeys::check(const std::string &presented) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // All keys are compared, with no early exit on a match. An empty presented key is refused
    // whatever is stored.
    bool found = false;
    for (const auto &k : keys_)
        found |= equal_constant_time(presented, k.key);
    return found && !presented.empty();
}

std::string HostKeys::add(const std::string &app)
{
    std::lock_guard<std::mutex> lock(mutex_);
    HostKey k{random_token(16), app};
    // save() runs with the lock held, as it requires, and throws when the file cannot be written.
    keys_.push_back(k);
    save();
    return k.key;
}

bool HostKeys::revoke(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first matching entry is erased, and the file is rewritten.
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->key == key) {
            keys_.erase(it);
            save();
            return true;
        }
    }
    return false;
}

std::vector<HostKey> HostKeys::keys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

void HostKeys::set_request_handler(std::function<void(const Request &)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::string HostKeys::request(const std::string &app, const std::string &user)
{
    Request r;
    std::function<void(const Request &)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        // Expired requests are dropped first. Only those still Pending count toward max_pending,
        // so decided requests waiting to be polled do not block new ones.
        for (auto it = request_times_.begin(); it != request_times_.end();) {
            if (now - it->second > request_lifetime) {
                requests_.erase(it->first);
                it = request_times_.erase(it);
            } else {
                ++it;
            }
        }
        size_t waiting = 0;
        for (const auto &entry : requests_)
            waiting += entry.second.decision == Decision::Pending;
        if (waiting >= max_pending)
            return {};
        r.token = random_token(16);
        r.app = app;
        r.user = user;
        requests_[r.token] = r;
        request_times_[r.token] = now;
        // The handler is copied under the lock and called after it is released. It may therefore
        // call decide() or pending() without locking the non-recursive mutex twice.
        handler = handler_;
    }
    if (handler)
        handler(r);
    return r.token;
}

bool HostKeys::decide(const std::string &token, bool allow)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(token);
    // Only a Pending request can be decided, so a second call for the same token returns false and
    // never makes a second key.
    if (it == requests_.end() || it->second.decision != Decision::Pending)
        return false;
    it->second.decision = allow ? Decision::Allowed : Decision::Refused;
    if (allow) {
        HostKey k{random_token(16), it->second.app};
        keys_.push_back(k);
        save();
        it->second.key = k.key;
    }
    request_times_[token] = std::chrono::steady_clock::now();
    return true;
}

std::optional<HostKeys::Request> HostKeys::poll(const std::string &token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(token);
    if (it == requests_.end())
        return std::nullopt;
    // poll checks expiry itself, since only request() purges in bulk. An expired entry is removed
    // here.
    if (std::chrono::steady_clock::now() - request_times_[token] > request_lifetime) {
        requests_.erase(it);
        request_times_.erase(token);
        return std::nullopt;
    }
    return it->second;
}

std::vector<HostKeys::Request> HostKeys::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const auto &[token, r] : requests_) {
        if (r.decision == Decision::Pending)
            out.push_back(r);
    }
    return out;
}

void HostKeys::load()
{
    // Runs only from the constructor, so no lock is taken.
    if (file_.empty())
        return;
    // A key file others could read (copied in by hand, restored from a backup) is closed to them first.
    struct stat st;
    if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(file_.c_str(), 0600);
    std::ifstream in(file_);
    std::string line;
    // Each line is split at its first tab. "K1\tCura" gives key K1 for app Cura. A line without a
    // tab gives an empty app, and lines with an empty key are skipped.
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        std::string key = line.substr(0, tab);
        if (key.empty())
            continue;
        keys_.push_back({key, tab == std::string::npos ? std::string() : line.substr(tab + 1)});
    }
}

void HostKeys::save() const
{
    if (file_.empty())
        return;
    // Writes a .new file, fsyncs it, then renames it over the key file, so the file is replaced
    // whole or not at all. On failure the temporary file is removed and an exception thrown.
    std::string temp = file_ + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write the key file " + temp);
    ::fchmod(fd, 0600);
    std::string text;
    for (const auto &k : keys_) {
        text += k.key;
        text += '\t';
        // Tabs and line breaks in the app name become spaces, so each key stays on one line that
        // load() can split at its first tab.
        for (char c : k.app)
            text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
        text += '\n';
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), file_.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write the key file " + file_);
    }
}
