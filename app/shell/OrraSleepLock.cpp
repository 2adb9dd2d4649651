// Anchors the sleep lock's interface.
#include "shell/OrraSleepLock.h"

OrraSleepLock::~OrraSleepLock() = default;
