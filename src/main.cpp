/*
 * Hands the arguments to the sprite command-line main and returns its exit status.
 */
#include "dededidid/sprite/cli/Main.h"

int main(int argc, char** argv) { return ziredoro::dededidid::sprite::cli::main(argc, argv); }
