#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zantoro {

// The one error type below the view model: a domain, a code and a fixed English description.
struct Error : std::exception {
    std::string domain;
    int64_t code = 0;
    std::string description;
    std::string debugDescription;
    std::exception_ptr underlying;

    Error(std::string domain, int64_t code, std::string description, std::string debugDescription = {},
          std::exception_ptr underlying = nullptr);

    const char* what() const noexcept override { return description.c_str(); }
};

// Thrown when a task notices that it was cancelled; callers treat it as quiet.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// errno passes through in the "POSIX" domain with the system's own text.
Error posixError(int errnoValue, std::string_view context = {});

}  // namespace zantoro
