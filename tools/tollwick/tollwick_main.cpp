// tollwick: writes every entry of one pack archive below the current directory.
#include <cstdio>

#include "tools/tollwick/tollwick.h"

int main(int argc, char** argv) { return quenlow::RunTollwick(argc, argv, stdout, stderr); }
