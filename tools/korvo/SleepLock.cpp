// logind's sleep lock over a private system-bus connection of libdbus.
#include "SleepLock.h"

#include "Output.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

const char* const SleepLock::Who = "Vantix Printer Tool";

namespace {
// logind answers at once; a bus that does not answer at all must not hold the work up for long.
constexpr int kAnswerMs = 5000;

// Takes the lock; returns its descriptor, or -1 with the reason in problem.
int inhibit(const std::string& why, std::string& problem) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (bus == nullptr) {
        problem = error.message ? error.message : "no system bus";
        dbus_error_free(&error);
        return -1;
    }
    // libdbus would otherwise end the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    int fd = -1;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep";
    const char* who = SleepLock::Who;
    const char* reason = why.c_str();
    const char* mode = "block";
    if (call == nullptr ||
        !dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &reason,
                                  DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
        problem = "out of memory";
    } else if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kAnswerMs, &error)) {
        if (!dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
            problem = error.message ? error.message : "no lock in logind's answer";
            fd = -1;
        }
        dbus_message_unref(reply);
    } else {
        problem = error.message ? error.message : "no answer from logind";
    }
    if (call != nullptr)
        dbus_message_unref(call);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    // dfu-util runs meanwhile; a copy of the lock in it would outlive our work.
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}
} // namespace

SleepLock::SleepLock(const std::string& why, Output& output) {
    std::string problem;
    fd_ = inhibit(why, problem);
    if (fd_ < 0)
        output.note("cannot keep this PC awake (" + problem + "); the work goes on, but the PC may sleep meanwhile");
}

SleepLock::~SleepLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
