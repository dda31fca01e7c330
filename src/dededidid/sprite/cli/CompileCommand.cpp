#include <string>

#include "app/Exit.h"
#include "dededidid/sprite/cli/Commands.h"

namespace ziredoro::dededidid::sprite::cli {

int runCompile(const CompileOptions&) {
    app::exitNativeWithError(1, std::string("The compile command is not available yet"));
}

}  // namespace ziredoro::dededidid::sprite::cli
