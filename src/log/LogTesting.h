#pragma once

#include <utility>

#include "log/Log.h"

// The loggers' test seam: what tests change on the process-wide loggers and
// the program itself never does. Only the test build has it.
#ifndef RODODIRU_TEST_SEAMS
#error "log/LogTesting.h belongs to the test build (RODODIRU_TEST_SEAMS)"
#endif

namespace ziredoro::log {

struct LogTestAccess {
    // Replace the console sink's output writer / console query (empty
    // restores the default).
    static void setWriter(DefaultLoggerObject::Writer writer) {
        DefaultLoggerObject::instance().setWriter(std::move(writer));
    }
    static void setConsoleQuery(DefaultLoggerObject::ConsoleQuery query) {
        DefaultLoggerObject::instance().setConsoleQuery(std::move(query));
    }
    // Forget every mode added.
    static void clearModes() { Log::instance().clearModes(); }
    // Silence (or restore) every line and the conditional lines of iIf and eIf.
    static void setMuted(bool muted) { Log::instance().muted_.store(muted); }
};

}  // namespace ziredoro::log
