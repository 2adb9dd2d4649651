// korvo queue: the program's print queue from the command line, and a runner that starts its jobs.
#pragma once

#include "PrinterSession.h"

#include "queue/OrraQueueGate.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class Output;
class OrraDatabase;
class OrraPrintQueue;
class QCoreApplication;

// The queue lives in the program's database, so korvo and the program see one queue whichever changed it.
// The runner starts a job under the same rule as the program (OrraQueueGate) and prints it the way
// korvo print does, following it to its end: a job that does not finish stops its printer's queue.
class QueueCommand {
public:
    struct AddChoices {
        std::string printer; // CPU id or port; empty for the attached printer, or any of --model
        std::string model;
        int copies = 1;
    };

    QueueCommand(PrinterSession& session, Output& output);
    ~QueueCommand();

    void add(const std::vector<std::string>& files, const AddChoices& choices);
    void list();
    void move(int64_t id, int position);
    void remove(int64_t id);
    void clear();
    // The owner's word that the printer's build plate is clear.
    void plateClear(const std::string& printer);
    // The owner's word that a printer stopped by a failed job goes on.
    void resume(const std::string& printer);
    // Starts jobs as printers allow, until Ctrl-C, or with once until no printer can start one (a printer
    // waiting only for its start slot is waited for).
    void run(bool once);

private:
    struct Seen {
        bool holding = false;
        std::string reason;
    };

    OrraPrintQueue& queue();
    // Reads the queue again: the program or another korvo may have changed it since.
    void reload();
    // Throws unless the database kept what the queue holds now (and the marks of printer, when given): the
    // queue stays in memory when a write fails, and korvo would end with the change lost unseen.
    void confirm(const QString& printer = QString());
    // The CPU id (and model) a PRINTER argument names: a port asks that printer, anything else is a CPU id.
    std::pair<QString, QString> printerOf(const std::string& printer);
    // One look at the printer on port: Start when it started (and followed) a job, else why it waits.
    OrraQueueGate::Decision look(uint8_t port);
    void event(const std::string& what, uint8_t port, const QString& cpuId, int64_t id, const QString& file,
               const std::string& detail);

    PrinterSession& session_;
    Output& output_;
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<OrraDatabase> database_;
    std::unique_ptr<OrraPrintQueue> queue_;
    std::map<std::string, Seen> seen_;
    PrinterSession::Clock::time_point lastStart_{};
    bool started_ = false;
};
