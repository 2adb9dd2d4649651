// korvo serve's share of the program's print queue: a print for a busy printer goes into the queue,
// and the queue's jobs start on the printers korvo serves under the program's rule, as korvo queue run
// starts them.
#pragma once

#include "ServePrinters.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class OrraDatabase;
class OrraPrintQueue;
class Output;
class QCoreApplication;

class ServeQueue {
public:
    // Opens the program's database; throws CliError when it cannot.
    ServeQueue(ServePrinters& printers, Output& output);
    ~ServeQueue();

    // From a host thread: keeps the print for the next step() (the database belongs to the main thread).
    bool later(const std::string& id, const std::string& model, const std::string& file, const std::string& name);
    // On the main thread, after each round of reports: queues what was handed on, notes each printer's
    // plate and ended jobs, and starts a queued job where the rule lets it.
    void step(const std::map<uint8_t, KorvoJobInterface::StatusMsg>& latest);

private:
    struct Handed {
        QString id, model, file;
    };
    struct Seen {
        bool holding = false;
        qint64 running = 0;  // the queue's job korvo serve started there
    };

    void look(uint8_t port, const KorvoJobInterface::StatusMsg& status);

    ServePrinters& printers_;
    Output& output_;
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<OrraDatabase> database_;
    std::unique_ptr<OrraPrintQueue> queue_;
    std::mutex lock_;
    std::vector<Handed> handed_;
    std::map<QString, Seen> seen_;
    ServePrinters::Clock::time_point lastStart_{};
    bool started_ = false;
};
