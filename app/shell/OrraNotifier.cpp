// Where the program hands its desktop notices.
#include "shell/OrraNotifier.h"

OrraNotifier::~OrraNotifier() = default;
