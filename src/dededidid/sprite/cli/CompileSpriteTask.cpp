/*
 * Builds a compile task and keeps its two overwrite options from both being true.
 */
#include "dededidid/sprite/cli/CompileSpriteTask.h"

#include "common/exceptions/Exception.h"
#include "common/util/StringUtil.h"

namespace ziredoro::dededidid::sprite::cli {

CompileSpriteTask::CompileSpriteTask(const std::optional<std::string>& typeName, std::vector<std::string> files)
    : files(std::move(files)) {
    // An absent or blank type name leaves type unchanged.
    if (typeName && !::ziredoro::common::util::isBlank(*typeName)) type = util::SpriteType::fromString(*typeName);
}

CompileSpriteTask& CompileSpriteTask::withOverwriteExisting(std::optional<bool> value) {
    // Comparing an optional to true holds only when it is set and true, so setting false or none
    // always succeeds; each setter returns the task for chaining.
    if (value == true && overwriteNone_ == true)
        throw ::ziredoro::Exception(std::string("Cannot set overwrite existing. Overwrite none is already set"));
    overwriteExisting_ = value;
    return *this;
}

CompileSpriteTask& CompileSpriteTask::withOverwriteNone(std::optional<bool> value) {
    if (value == true && overwriteExisting_ == true)
        throw ::ziredoro::Exception(std::string("Cannot set overwrite none. Overwrite existing is already set"));
    overwriteNone_ = value;
    return *this;
}

}  // namespace ziredoro::dededidid::sprite::cli
