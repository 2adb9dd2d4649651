// Symbol visibility for the classes libkorvo exports. The library is built with hidden visibility, so
// only what carries KORVO_EXPORT is part of its ABI; classes of its own implementation carry nothing.
#pragma once

#if defined(__GNUC__)
#define KORVO_EXPORT __attribute__((visibility("default")))
#else
#define KORVO_EXPORT
#endif
