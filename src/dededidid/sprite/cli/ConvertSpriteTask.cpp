/*
 * Keeps a conversion request's two overwrite answers from both being true: each setter checks the
 * other answer first, so a conflicting call throws before anything is stored.
 */
#include "dededidid/sprite/cli/ConvertSpriteTask.h"

#include "common/exceptions/Exception.h"

namespace ziredoro::dededidid::sprite::cli {

void ConvertSpriteTask::setOverwriteExisting(std::optional<bool> value) {
    // Only a true value conflicts; false or an absent value is stored whatever the other answer
    // holds.
    if (value == true && overwriteNone_ == true)
        throw ::ziredoro::Exception(std::string("Cannot set overwrite existing. Overwrite none is already set"));
    overwriteExisting_ = value;
}

void ConvertSpriteTask::setOverwriteNone(std::optional<bool> value) {
    if (value == true && overwriteExisting_ == true)
        throw ::ziredoro::Exception(std::string("Cannot set overwrite none. Overwrite existing is already set"));
    overwriteNone_ = value;
}

}  // namespace ziredoro::dededidid::sprite::cli
