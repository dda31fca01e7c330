#include "dededidid/sprite/cli/Main.h"

namespace ziredoro::dededidid::sprite::cli {

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}

}  // namespace ziredoro::dededidid::sprite::cli
