#pragma once

#include <cstdio>

namespace quenlow {

// The tool as its command line runs it: "tollwick ARCHIVE" extracts the
// archive (ExtractPack); "--help" or "-h" prints the usage on out and
// succeeds; without an argument the usage goes to err and the status is 2.
// The pack reader's own log lines are silenced while it runs (the tool says
// what is wrong in its own lines). The exit status.
int RunTollwick(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// Writes every entry of the pack archive (with its patch volumes) below the
// current directory, printing "NAME ... OK" per entry on out; entry names
// that would leave the directory are refused. What is wrong with a pack file
// is said in one line per file on err; nothing is written from a damaged
// index. The exit status: 0 when every pack file read whole and every entry
// was written, 1 otherwise.
int ExtractPack(const char* archive, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace quenlow
