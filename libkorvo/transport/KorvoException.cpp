// The library's error type.
#include "korvo/KorvoException.h"

#include <utility>

// A default-constructed exception still gives what() a fixed, non-empty message.
KorvoException::KorvoException() : message_("Unknown Korvo Error") {}

KorvoException::KorvoException(std::string message) : message_(std::move(message)) {}

KorvoException::~KorvoException() = default;

// The pointer stays valid while this exception object lives.
const char* KorvoException::what() const noexcept { return message_.c_str(); }
