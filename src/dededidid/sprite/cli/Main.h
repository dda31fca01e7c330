#pragma once

namespace ziredoro::dededidid::sprite::cli {

// Program entry: runs the command runner and returns the process status.
int main(int argc, char** argv);

}  // namespace ziredoro::dededidid::sprite::cli
