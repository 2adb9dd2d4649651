// A message whose data part is a firmware command: {"command":{...}}.
#pragma once

#include "korvo/KorvoMessage.h"

class KORVO_EXPORT KorvoCommand : public KorvoMessage {
public:
    KorvoCommand(KorvoTransport* transport, unsigned attributes);
    KorvoCommand(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data);
    ~KorvoCommand() override;

    void write_data(yajl_gen generator) override;
    // The members of the "command" object.
    virtual void write_body(yajl_gen generator);
};
