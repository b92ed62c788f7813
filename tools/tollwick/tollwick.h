#pragma once

namespace quenlow {

// Writes every entry of the pack archive (with its patch volumes) below the
// current directory, printing "NAME ... OK" per entry; entry names that
// would leave the directory are refused. What is wrong with a pack file is
// said in one line per file on standard error; nothing is written from a
// damaged index. The exit status: 0 when every pack file read whole and
// every entry was written, 1 otherwise.
int ExtractPack(const char* archive);

}  // namespace quenlow
