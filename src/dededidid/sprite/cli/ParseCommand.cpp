#include <string>

#include "app/Exit.h"
#include "dededidid/sprite/cli/Commands.h"

namespace ziredoro::dededidid::sprite::cli {

int runParse(const ParseOptions&) {
    app::exitNativeWithError(1, std::string("The parse command is not available yet"));
}

}  // namespace ziredoro::dededidid::sprite::cli
