#pragma once

#include <exception>
#include <optional>
#include <string>

namespace ziredoro {

// Root of every exception the system throws. Messages are optional (an exit
// request may carry none); handlers print className() and message(), so every
// subclass names itself through className() rather than through typeid:
// declare it with ZIREDORO_EXCEPTION, or override className() in the class
// itself (a test reads the sources and refuses any exception class that
// does neither, since it would silently report its parent's name).
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::optional<std::string> message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), cause_(std::move(cause)) {}

    const std::optional<std::string>& message() const noexcept { return message_; }
    std::exception_ptr cause() const noexcept { return cause_; }
    virtual const char* className() const noexcept { return "Exception"; }
    const char* what() const noexcept override { return message_ ? message_->c_str() : ""; }

private:
    std::optional<std::string> message_;
    std::exception_ptr cause_;
};

}  // namespace ziredoro

// Declares a subclass that only names itself; constructors are inherited.
#define ZIREDORO_EXCEPTION(Name, Base)                                             \
    class Name : public Base {                                                     \
        using ZiredoroBase = Base;                                                 \
    public:                                                                        \
        using ZiredoroBase::ZiredoroBase;                                          \
        const char* className() const noexcept override { return #Name; }          \
    }
