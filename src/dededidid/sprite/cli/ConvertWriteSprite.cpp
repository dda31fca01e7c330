/*
 * Writes one converted sprite into the run's output folder and sorts out how it failed. A failed
 * move is logged and gives none. Any other failure is logged and gives none under ignore-errors;
 * without it, the failure is logged as error 1006 and the run exits with that code.
 */
#include <string>

#include "app/Exit.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"
#include "log/Log.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::dededidid::sprite::cli {

using log::Log;
using ::ziredoro::common::util::shownName;

std::optional<vfs::WriteOutcome> writeSprite(const vfs::FileSystem& fs, const vfs::OutputFolder& outputFolder,
                                             const std::string& outputDirectory, const std::string& outputFileName,
                                             const std::string& inputFileName, std::span<const std::uint8_t> bytes,
                                             bool overwrite, bool ignoreErrors) {
    const std::string target = ::ziredoro::common::util::PathUtil::host().combine(outputDirectory, outputFileName);
    try {
        vfs::assertAccepted(fs, target, "write to a file");
        return outputFolder.writeAt(target, bytes, overwrite);
    } catch (const vfs::FileMoveException& failure) {
        // Move failures are caught ahead of the general Exception handler, so they get this
        // message and give none even when ignoreErrors is off.
        Log::e("Failed to write file to path " + shownName(target) + "; " + failure.reason());
        return std::nullopt;
    } catch (const ::ziredoro::Exception& e) {
        std::string message =
            "Write sprite file " + shownName(outputFileName) + " from " + shownName(inputFileName) + " failed.";
        // The detail is added only when it is present and not blank, so otherwise the message ends
        // at "failed.".
        const std::optional<std::string> detail = ::ziredoro::common::util::messageOf(e);
        if (detail && !::ziredoro::common::util::isBlank(*detail)) message += " with error: " + *detail;
        if (ignoreErrors) {
            Log::e(message);
            return std::nullopt;
        }
        Log::e("Error 1006: " + message);
        app::exitNative(1006);
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
