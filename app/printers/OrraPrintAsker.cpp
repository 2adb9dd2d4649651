// The print flow's way of asking the owner.
#include "printers/OrraPrintAsker.h"

OrraPrintAsker::~OrraPrintAsker() = default;
