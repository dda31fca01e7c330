#pragma once

// The places below which tests make their folders. A test's folders go below
// TMPDIR, which may be a login's own folder of mode 0700 (as libpam-tmpdir
// gives every login) that no other user may enter, or lie on a file system
// mounted noexec or nosuid (a tmpfs at $XDG_RUNTIME_DIR). A test that needs
// more of its folder than to read and write it as root asks for a place that
// gives it, and is skipped with the reason where none does.

#include <filesystem>
#include <optional>
#include <string>

namespace ziredoro::test {

// A user id no account and no other process has, so that a process limit
// counts the calling test's runs alone.
std::string unusedUserId();

// What a test does with programs it copies below its place.
enum class Programs {
    NotStarted,
    // Started: the place is not mounted noexec.
    Started,
    // Started with their set-user-ID and set-group-ID bits counted: not
    // mounted nosuid either.
    StartedWithSetIdBits,
};

// The first of TMPDIR (the system's temporary folder), /tmp, /var/tmp and
// /dev/shm where a folder can be made, that gives what `programs` asks and,
// with `reachedBy`, where that user, started through setpriv (so the caller
// must be root), read a file and made one in a folder open to all; or none,
// with the reason: each place's, or that the user cannot be started at all.
struct Place {
    std::optional<std::filesystem::path> folder;
    std::string whyNone;
};
Place placeFor(Programs programs, const std::optional<std::string>& reachedBy = std::nullopt);

}  // namespace ziredoro::test
