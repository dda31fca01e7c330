// scripts/setup.sh asks dpkg once for every package it needs and installs
// those not fully installed. Here dpkg-query and apt-get are stand-ins on
// PATH: dpkg-query answers from a table, as the real one does (a line per
// package it knows, none and a failing exit for one it has never seen), and
// apt-get notes what it was asked to install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Places.h"
#include "support/RunProcess.h"

namespace {

namespace fs = std::filesystem;
using ziredoro::test::Place;
using ziredoro::test::placeFor;
using ziredoro::test::Programs;
using ziredoro::test::readText;
using ziredoro::test::TempDir;
using ziredoro::test::writeText;

void writeCommand(const fs::path& path, const std::string& script) {
    writeText(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

struct SetupRun {
    ziredoro::test::ProcessResult result;
    std::string installed;  // apt-get's install arguments, empty when it was not asked
};

// Runs setup.sh with dpkg-query answering `statuses`, lines "PACKAGE STATUS"
// (STATUS "unknown": dpkg has never heard of it); every package not in the
// table is fully installed. The stand-ins lie below `place`, where they can
// be started.
SetupRun runSetup(const std::string& statuses, const fs::path& place) {
    TempDir folder(place);
    const std::string bin = folder / "bin";
    writeText(folder / "statuses", statuses);
    writeCommand(bin + "/dpkg-query", R"text(#!/bin/bash
rc=0
for name; do
  case "$name" in -*) continue ;; esac
  status="$(awk -v n="$name" '$1 == n { sub(/^[^ ]+ /, ""); print }' "$FAKE_DPKG/statuses")"
  if [ "$status" = unknown ]; then echo "dpkg-query: no packages found matching $name" >&2; rc=1; continue; fi
  [ -n "$status" ] || status="install ok installed"
  while IFS= read -r line; do echo "$line $name"; done <<< "$status"
done
exit $rc
)text");
    writeCommand(bin + "/apt-get", R"text(#!/bin/bash
if [ "$1" = update ]; then exit 0; fi
for a; do case "$a" in -*|install) ;; *) printf '%s ' "$a" >> "$FAKE_DPKG/installed" ;; esac; done
)text");
    // Run by someone other than root, the script goes through sudo.
    writeCommand(bin + "/sudo", "#!/bin/bash\nexec \"$@\"\n");
    ziredoro::test::ProcessOptions options;
    options.program = "/bin/bash";
    options.arguments = {std::string(RODODIRU_SOURCE_DIR) + "/scripts/setup.sh"};
    options.environment = {{"PATH", bin + ":" + std::getenv("PATH")}, {"FAKE_DPKG", folder.path()}};
    SetupRun run;
    run.result = ziredoro::test::runProcess(options);
    run.installed = readText(folder / "installed");
    return run;
}

TEST(Setup, NothingIsInstalledOrSaidWhenEveryPackageIsThere) {
    const Place place = placeFor(Programs::Started);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    const SetupRun run = runSetup("", *place.folder);
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.installed, "");
}

TEST(Setup, InstallsExactlyThePackagesNotFullyInstalled) {
    struct Case {
        const char* what;
        std::string statuses;
        std::string installed;
    };
    const Case cases[] = {
        {"never installed (dpkg knows nothing of it)", "strace unknown\n", "strace "},
        {"removed, its configuration files left", "tmux deinstall ok config-files\n", "tmux "},
        {"marked for removal but still there", "pngcheck deinstall ok installed\n", "pngcheck "},
        {"half installed", "cmake install reinstreq half-installed\n", "cmake "},
        {"several at once, in the list's order",
         "libspng-dev unknown\ng++ deinstall ok config-files\ntime unknown\n", "g++ libspng-dev time "},
        // One architecture's copy installed is enough.
        {"installed for one architecture, removed for another",
         "libpng-dev deinstall ok config-files\nlibpng-dev install ok installed\n", ""},
    };
    const Place place = placeFor(Programs::Started);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SetupRun run = runSetup(c.statuses, *place.folder);
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
        EXPECT_EQ(run.installed, c.installed);
        if (c.installed.empty()) {
            EXPECT_EQ(run.result.err, "");
        } else {
            EXPECT_EQ(run.result.err, "setup: installing " + c.installed.substr(0, c.installed.size() - 1) + "\n");
        }
    }
}

}  // namespace
