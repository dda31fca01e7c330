#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/exceptions/IOException.h"

namespace ziredoro::vfs {

using common::exceptions::IOException;
using common::exceptions::IOReadException;
using common::exceptions::IOWriteException;

// A failure about one path; the path is kept apart from the message.
class FileException : public IOException {
public:
    FileException(std::string path, std::string message) : IOException(std::move(message)), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }
    const char* className() const noexcept override = 0;

private:
    std::string path_;
};

#define ZIREDORO_FILE_EXCEPTION(Name, Suffix)                                                        \
    class Name : public FileException {                                                              \
    public:                                                                                          \
        explicit Name(std::string path, std::optional<std::string> message = std::nullopt)           \
            : FileException(path, message ? std::move(*message) : "Path \"" + path + "\"" Suffix) {} \
        const char* className() const noexcept override { return #Name; }                           \
    }

ZIREDORO_FILE_EXCEPTION(PathNotAbsoluteException, " is not absolute");
ZIREDORO_FILE_EXCEPTION(NotADirectoryException, " is not a directory");
ZIREDORO_FILE_EXCEPTION(NotAFileException, " is not a file");

#undef ZIREDORO_FILE_EXCEPTION

class FileNotFoundException : public IOReadException {
public:
    FileNotFoundException(std::string message, std::string path)
        : IOReadException(std::move(message)), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }
    const char* className() const noexcept override { return "FileNotFoundException"; }

private:
    std::string path_;
};

// The finished temporary file could not be moved onto its target: the bytes
// were all written, the target is untouched. The system's reason follows the
// message ("; <reason>") and is kept apart too.
class FileMoveException : public IOWriteException {
public:
    FileMoveException(const std::string& message, std::string reason)
        : IOWriteException(message + "; " + reason), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }
    const char* className() const noexcept override { return "FileMoveException"; }

private:
    std::string reason_;
};

}  // namespace ziredoro::vfs
