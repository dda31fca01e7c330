#include <string>

#include "app/Exit.h"
#include "dededidid/sprite/cli/Commands.h"

namespace ziredoro::dededidid::sprite::cli {

int runConvert(const ConvertOptions&) {
    app::exitNativeWithError(1, std::string("The convert-sprite command is not available yet"));
}

}  // namespace ziredoro::dededidid::sprite::cli
