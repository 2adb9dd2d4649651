// The one error type of libkorvo; its texts are part of the library's interface.
#pragma once

#include "korvo/KorvoExport.h"

#include <exception>
#include <string>

class KORVO_EXPORT KorvoException : public std::exception {
public:
    KorvoException();
    explicit KorvoException(std::string message);
    ~KorvoException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};
