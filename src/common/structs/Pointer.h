#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace ziredoro::common::structs {

// A mutable box around one value, shared by reference between tasks that
// may run on different threads (a running count, a value passed between
// steps). Every access takes the box's own short lock, so a read-modify-write
// through `update` is never lost; no lock is held while anything else runs
// except the update function itself, which must not touch the box again.
template <typename T>
class Pointer {
public:
    Pointer() = default;
    explicit Pointer(std::optional<T> value) : value_(std::move(value)) {}
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::optional<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value by f(value) in one step and returns the new value.
    template <typename F>
    std::optional<T> update(F&& f) {
        std::lock_guard lock(mutex_);
        value_ = std::invoke(std::forward<F>(f), std::as_const(value_));
        return value_;
    }

    // Equal when both values are equal (two absent values are equal).
    friend bool operator==(const Pointer& a, const Pointer& b) {
        if (&a == &b) return true;
        return a.value() == b.value();
    }

    // The hash of the value, 0 when absent.
    int32_t hashCode() const {
        const std::optional<T> v = value();
        if (!v) return 0;
        if constexpr (std::is_integral_v<T> && sizeof(T) <= sizeof(int32_t)) {
            return static_cast<int32_t>(*v);
        } else {
            return static_cast<int32_t>(static_cast<uint32_t>(std::hash<T>{}(*v)));
        }
    }

    // The value's own print form, "null" when absent.
    std::string toString() const {
        const std::optional<T> v = value();
        if (!v) return "null";
        if constexpr (std::is_same_v<T, std::string>) {
            return *v;
        } else if constexpr (std::is_same_v<T, bool>) {
            return *v ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(*v);
        } else {
            std::ostringstream out;
            out << *v;
            return out.str();
        }
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const Pointer<T>& p) {
    return out << p.toString();
}

}  // namespace ziredoro::common::structs
