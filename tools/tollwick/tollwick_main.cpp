// tollwick: writes every entry of one pack archive below the current directory.
#include <cstdio>

#include "tools/tollwick/tollwick.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tollwick ARCHIVE\n");
        return 2;
    }
    return quenlow::ExtractPack(argv[1]);
}
