/*
 * Turns a caught exception into the text that messages print: a name, a message and a chain of
 * causes. className, messageOf and causeChain first look for the system's own Exception base,
 * which supplies its name, optional message and cause. Any other std::exception falls back to its
 * demangled run-time type and what(). The exception_ptr overloads rethrow the pointer through
 * onException to reach the std::exception inside, and give a fixed default when it is empty or
 * holds something else.
 */
#include "common/util/ClassName.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "common/exceptions/Exception.h"

namespace ziredoro::common::util {
namespace {

// Last component of a demangled type name, without template arguments.
std::optional<std::string> simpleTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the mangled name is used as it stands, and the cuts below run on it.
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // ABI tags belong to the mangling, not to the name: "failure[abi:cxx11]".
    for (auto tag = name.find("[abi:"); tag != std::string::npos; tag = name.find("[abi:", tag)) {
        const auto close = name.find(']', tag);
        name.erase(tag, close == std::string::npos ? std::string::npos : close - tag + 1);
    }
    // Template arguments are cut before the last "::" is sought, so "ns::box<ns::item>" becomes
    // "ns::box" and then "box".
    if (const auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
    if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    // Classes local to a function or unnamed have no simple name.
    if (name.empty() || name.find_first_of("(){}' ") != std::string::npos) return std::nullopt;
    return name;
}

// `answer(exception)` for the exception `e` holds, `otherwise` when it holds
// none or a thrown value that is not an exception class.
template <class R, class F>
R onException(const std::exception_ptr& e, R otherwise, F&& answer) {
    if (!e) return otherwise;
    try {
        // Rethrowing is the only way to reach the object that an exception_ptr holds.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return answer(ex);
    } catch (...) {
        return otherwise;
    }
}

}  // namespace

std::optional<std::string> className(const std::exception& e) {
    // Checked first, so the system's exceptions report the name they declare rather than their
    // type's name.
    if (const auto* own = dynamic_cast<const ::ziredoro::Exception*>(&e)) return std::string(own->className());
    return simpleTypeName(typeid(e));
}

std::optional<std::string> className(const std::exception* e) {
    if (e == nullptr) return std::nullopt;
    return className(*e);
}

std::optional<std::string> className(const std::exception_ptr& e) {
    return onException(e, std::optional<std::string>(), [](const std::exception& ex) { return className(ex); });
}

std::string shownClassName(const std::exception& e) { return className(e).value_or("Exception"); }

std::optional<std::string> messageOf(const std::exception& e) {
    // The library's own text ("std::bad_alloc") tells a user nothing.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return std::string("out of memory");
    // An own exception made without a message stays absent here, where what() would give an empty
    // text.
    if (const auto* own = dynamic_cast<const ::ziredoro::Exception*>(&e)) return own->message();
    return std::string(e.what());
}

std::string describe(const std::exception& e) {
    return className(e).value_or("null") + ": " + messageOf(e).value_or("null");
}

std::string describe(const std::exception_ptr& e) {
    return onException(e, std::string("null: null"), [](const std::exception& ex) { return describe(ex); });
}

std::string nameAndMessage(const std::exception& e) {
    const std::optional<std::string> message = messageOf(e);
    return shownClassName(e) + (message ? ": " + *message : "");
}

std::string causeChain(const std::exception& e) {
    const auto* own = dynamic_cast<const ::ziredoro::Exception*>(&e);
    std::string text;
    std::exception_ptr cause = own ? own->cause() : nullptr;
    // Each round rethrows the current cause to read its own cause. A cause that is not a system
    // exception is still printed and then ends the chain, so A caused by B caused by a
    // std::runtime_error gives two lines.
    for (int depth = 0; cause && depth < MAX_CAUSES; ++depth) {
        text += "\nCaused by: " + describe(cause);
        try {
            std::rethrow_exception(cause);
        } catch (const ::ziredoro::Exception& next) {
            cause = next.cause();
        } catch (...) {
            cause = nullptr;
        }
    }
    return text;
}

std::string causeChain(const std::exception_ptr& e) {
    return onException(e, std::string(), [](const std::exception& ex) { return causeChain(ex); });
}

}  // namespace ziredoro::common::util
