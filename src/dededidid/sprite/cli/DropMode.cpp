#include "dededidid/sprite/cli/Commands.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::cli {

int runDropMode(const std::shared_ptr<const vfs::FileSystem>&, const std::vector<std::string>&) {
    log::Log::e(std::string("Drop mode is not available yet"));
    return 1;
}

}  // namespace ziredoro::dededidid::sprite::cli
