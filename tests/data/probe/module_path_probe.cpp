// Prints the program's path as the engine sees it, after moving away from the
// directory it was started in.
#include <unistd.h>

#include <cstdio>

#include "foundation/os_helpers.h"

int main() {
    if (::chdir("/") != 0) return 2;
    std::fputs(quenlow::GetModulePath().c_str(), stdout);
    return 0;
}
