// Symbol visibility for the classes libkorvo exports.
#pragma once

#if defined(KORVO_BUILDING)
#define KORVO_EXPORT __attribute__((visibility("default")))
#else
#define KORVO_EXPORT __attribute__((visibility("default")))
#endif
