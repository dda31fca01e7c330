#pragma once

#include <optional>
#include <string_view>

#include "common/util/Time.h"

namespace ziredoro::dededidid::common::util {

// Reads a photo-album date text such as "14:32 Monday, 5 March, 2001" (the
// weekday may be missing; parts are separated by white space, commas or
// both) into date components with the month counted from 0, hour and minute
// set, seconds and Unix time absent. A text of any other shape, too few parts
// included, gives no result; a time part that is not five characters long is
// logged under the "DEBUG" mode key. Stateless, thread-safe.
std::optional<::ziredoro::common::util::DateComponents> dededididDateToComponents(std::string_view text);

}  // namespace ziredoro::dededidid::common::util
