// The host's API keys: kept in a file only its owner can read, checked in constant time, revocable;
// and the application-key requests that clients such as Cura make, which the owner allows or refuses.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct HostKey {
    std::string key;
    std::string app;  // who it was given to
};

class HostKeys {
public:
    // Keys are read from and saved to `file` (created 0600); an empty name keeps them in memory.
    explicit HostKeys(std::string file = {});

    // True when `presented` is one of the keys. Takes the same time whichever byte differs.
    bool check(const std::string &presented) const;

    // A new key for `app`, saved at once.
    std::string add(const std::string &app);
    // Removes a key; false when there was no such key.
    bool revoke(const std::string &key);
    std::vector<HostKey> keys() const;

    // Application-key requests: a token per request, polled by the client until the owner decides.
    enum class Decision { Pending, Allowed, Refused };
    struct Request {
        std::string token;
        std::string app;
        std::string user;
        Decision decision = Decision::Pending;
        std::string key;  // once allowed
    };
    // Called (on a host thread) for each new request, so the program can ask the owner.
    void set_request_handler(std::function<void(const Request &)> handler);
    // The new request's token; empty while too many requests wait for the owner.
    std::string request(const std::string &app, const std::string &user);
    // Allows (a key is made for the app) or refuses a pending request; false for an unknown token.
    bool decide(const std::string &token, bool allow);
    // The request behind `token`; nothing once it is unknown or expired.
    std::optional<Request> poll(const std::string &token);
    std::vector<Request> pending() const;

    static bool equal_constant_time(const std::string &a, const std::string &b);
    static std::string random_token(size_t bytes);

private:
    void load();
    void save() const;  // with mutex_ held

    std::string file_;
    mutable std::mutex mutex_;
    std::vector<HostKey> keys_;
    std::map<std::string, Request> requests_;
    std::map<std::string, std::chrono::steady_clock::time_point> request_times_;
    std::function<void(const Request &)> handler_;
};
