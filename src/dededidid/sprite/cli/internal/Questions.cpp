/*
 * Answers two kinds of console questions for the sprite commands. One builds the per-path
 * overwrite decision over a shared policy. The other reads a sprite type from the console, with a
 * default, retries and a cancel offer.
 */
#include "dededidid/sprite/cli/internal/Questions.h"

#include "app/Exit.h"
#include "cli/Prompts.h"
#include "cli/ReadLine.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::cli::internal {

using log::Log;
using ::ziredoro::common::util::asciiLower;
using util::SpriteType;
using vfs::OverwriteDefault;
using vfs::ShouldOverwrite;

ShouldOverwriteFn getShouldOverwrite(std::shared_ptr<vfs::OverwriteAllNone> policy) {
    // The policy is shared and checked again on every call, so once an answer to the prompt
    // changes it to ALWAYS or NEVER, later paths are decided without asking.
    return [policy = std::move(policy)](const std::string& path) {
        if (policy->overwriteDefault == OverwriteDefault::ALWAYS) return ShouldOverwrite::ALWAYS;
        if (policy->overwriteDefault == OverwriteDefault::NEVER) return ShouldOverwrite::NEVER;
        // The question is the path itself.
        return ::ziredoro::cli::promptOverwrite(::ziredoro::common::util::shownName(path), true, *policy);
    };
}

std::optional<SpriteType> readSpriteType(const std::string& subject, const std::string& question,
                                         std::optional<SpriteType> defaultType, bool allowNone) {
    static const char* const ACCEPTED[] = {"spr", "s16", "c16"};
    const std::string prompt = question + "; OneOf [SPR, S16, C16]; Default: [C16]";
    int rejected = 0;
    for (;;) {
        const std::optional<std::string> line = ::ziredoro::cli::readLine(prompt);
        // The answer is lowercased before matching, so "S16" matches "s16". End of input becomes
        // an empty answer.
        const std::string answer = asciiLower(line.value_or(""));
        if (!line || ::ziredoro::common::util::isBlank(answer)) {
            // With no default and allowNone set, this returns none. With neither, an empty answer
            // counts as a rejection.
            if (defaultType || allowNone) return defaultType;
        } else {
            for (const char* accepted : ACCEPTED)
                if (answer == accepted) return SpriteType::fromString(answer);
        }
        ++rejected;
        // The counter starts at 1 on the first rejection, so the offer is made on the fourth and
        // on every later rejection. Answering no falls through to the error line and asks again.
        if (rejected >= 4) {
            const ShouldOverwrite cancel = ::ziredoro::cli::promptYesNo(
                "Too many invalid responses. Would you like to cancel " + subject + "?", true, true);
            if (cancel == ShouldOverwrite::YES) {
                Log::i("Cancelled " + subject);
                throw app::AppRequestTerminationOK("Aborted " + subject);
            }
        }
        // The answer is shown lowercased, and as <> for an empty answer or end of input.
        Log::e("Invalid sprite type entered. Expected one of [SPR, S16, C16]; Found: <" + answer + ">");
    }
}

}  // namespace ziredoro::dededidid::sprite::cli::internal
