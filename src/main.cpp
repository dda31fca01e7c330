#include "dededidid/sprite/cli/Main.h"
#include "platform/cpu/Cpu.h"

int main(int argc, char** argv) {
    // First of all: under a memory limit the program may start again here.
    ziredoro::platform::restartWithSmallThreadCachesUnderLimits(argv);
    return ziredoro::dededidid::sprite::cli::main(argc, argv);
}
