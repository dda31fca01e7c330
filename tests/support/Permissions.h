#pragma once

// Runs of the program in which the folders' permission bits count for root
// too. Root reads and searches every folder, so a test of a folder that
// cannot be read would pass for root without trying anything: setpriv
// starts the program without the two capabilities that pass over the bits.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/RunProcess.h"

namespace ziredoro::test {

// The arguments that make setpriv start `program` with `arguments`, the
// permission override left out.
inline std::vector<std::string> withoutPermissionOverride(const std::string& program,
                                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> wrapped = {"--bounding-set=-dac_override,-dac_read_search", program};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return wrapped;
}

// runProgram, with the permission bits counted also when the tests run as
// root.
inline ProcessResult runCountingPermissions(const std::string& folder, const std::vector<std::string>& arguments,
                                            const std::string& input = "",
                                            const std::string& program = RODODIRU_BIN) {
    if (::geteuid() != 0) return runProgram(folder, arguments, input, {}, program);
    return runProgram(folder, withoutPermissionOverride(program, arguments), input, {}, "/usr/bin/setpriv");
}

// Whether permission bits count for such runs, tried on a folder no one may
// read made below `scratch` (setpriv may answer 0 without having dropped
// anything); when not, why.
inline std::optional<std::string> permissionsCannotCount(const std::string& scratch) {
    if (::geteuid() != 0) return std::nullopt;
    const std::string closed = scratch + "/closed";
    std::filesystem::create_directories(closed);
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    const ProcessResult probe =
        runProgram(scratch, withoutPermissionOverride("/usr/bin/test", {"-r", closed}), "", {}, "/usr/bin/setpriv");
    std::filesystem::remove(closed);
    if (probe.exitStatus == 1) return std::nullopt;
    return "root's permission override cannot be dropped (a folder of mode 000 read: " +
           std::to_string(probe.exitStatus) + ") " + probe.err;
}

}  // namespace ziredoro::test
