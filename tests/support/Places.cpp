#include "support/Places.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "support/Files.h"
#include "support/RunProcess.h"

namespace ziredoro::test {

namespace fs = std::filesystem;

namespace {

// What `user`, started through setpriv as the tests start it, said when
// running `script` (with `arguments` as $1, $2 ...) failed; nothing when it
// succeeded.
std::string failureAs(const std::string& user, const std::string& script, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.program = "/usr/bin/setpriv";
    options.arguments = {"--reuid=" + user, "--regid=" + user, "--clear-groups", "/bin/sh", "-c", script, "sh"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    const ProcessResult run = runProcess(options);
    if (run.exitStatus == 0) return {};
    std::string said = run.err.empty() ? "status " + std::to_string(run.exitStatus) : run.err;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

// Why `place` does not give what placeFor() asks, or nothing when it does.
std::string whatItLacks(const fs::path& place, Programs programs, const std::optional<std::string>& reachedBy) {
    struct statvfs mount {};
    if (::statvfs(place.c_str(), &mount) != 0) return std::string("statvfs: ") + std::strerror(errno);
    if (programs != Programs::NotStarted && (mount.f_flag & ST_NOEXEC) != 0) return "mounted noexec";
    if (programs == Programs::StartedWithSetIdBits && (mount.f_flag & ST_NOSUID) != 0) return "mounted nosuid";
    // What a test does there: a folder of its own (open to all, for another
    // user, with a file in it that others may read).
    try {
        TempDir trial(place);
        if (!reachedBy) return {};
        const std::string& user = *reachedBy;
        fs::permissions(trial.path(), fs::perms::all);
        writeText(trial / "probe", "probe");
        fs::permissions(trial / "probe", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        const std::string said =
            failureAs(user, "cat -- \"$1\" >/dev/null && : >\"$2\"", {trial / "probe", trial / "made"});
        if (!said.empty()) return "user " + user + ": " + said;
        if (!fs::exists(trial / "made")) return "user " + user + ": made nothing";
        return {};
    } catch (const std::exception& e) {
        return std::string("no folder can be made there: ") + e.what();
    }
}

// The places below which tests may make their folders, in the order tried,
// each once and only where it is a folder.
std::vector<fs::path> temporaryPlaces() {
    std::vector<fs::path> places;
    std::error_code error;
    const fs::path tmpdir = fs::temp_directory_path(error);
    for (const fs::path& candidate : {error ? fs::path("/tmp") : tmpdir, fs::path("/tmp"), fs::path("/var/tmp"),
                                      fs::path("/dev/shm")}) {
        const fs::path place = fs::canonical(candidate, error);
        if (error || !fs::is_directory(place, error)) continue;
        bool seen = false;
        for (const fs::path& earlier : places) seen = seen || earlier == place;
        if (!seen) places.push_back(place);
    }
    return places;
}

}  // namespace

std::string unusedUserId() { return std::to_string(400000 + ::getpid() % 100000); }

Place placeFor(Programs programs, const std::optional<std::string>& reachedBy) {
    Place found;
    // A user that cannot be started at all (setpriv refused, as in a user
    // namespace) is no fault of any place.
    if (reachedBy) {
        const std::string said = failureAs(*reachedBy, "exit 0", {});
        if (!said.empty()) {
            found.whyNone = "user " + *reachedBy + " cannot be started through setpriv: " + said;
            return found;
        }
    }
    found.whyNone = "no place for this test's folders:";
    for (const fs::path& place : temporaryPlaces()) {
        const std::string lacks = whatItLacks(place, programs, reachedBy);
        if (lacks.empty()) {
            found.folder = place;
            found.whyNone.clear();
            return found;
        }
        found.whyNone += " " + place.string() + " (" + lacks + ")";
    }
    return found;
}

}  // namespace ziredoro::test
