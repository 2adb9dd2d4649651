// The "command" wrapper of firmware command messages.
#include "korvo/KorvoCommand.h"

#include <yajl/yajl_gen.h>

KorvoCommand::KorvoCommand(KorvoTransport* transport, unsigned attributes) : KorvoMessage(transport, attributes) {
    kind_ = CommandKind;
}

KorvoCommand::KorvoCommand(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data)
    : KorvoMessage(transport, attributes, id, data) {
    kind_ = CommandKind;
}

KorvoCommand::~KorvoCommand() = default;

// Produces {"command": {...}} with the inner object left to write_body; the base write_body writes
// nothing, so a plain command goes out as {"command":{}}.
void KorvoCommand::write_data(yajl_gen generator) {
    yajl_gen_map_open(generator);
    static const unsigned char key[] = "command";
    // sizeof key - 1 leaves out the array's terminating zero, so the key is exactly the seven
    // characters.
    yajl_gen_string(generator, key, sizeof key - 1);
    yajl_gen_map_open(generator);
    write_body(generator);
    yajl_gen_map_close(generator);
    yajl_gen_map_close(generator);
}

void KorvoCommand::write_body(yajl_gen) {}
