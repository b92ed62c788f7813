#pragma once

namespace quenlow {

// Writes every entry of the pack archive (with its patch volumes) below the
// current directory, printing "NAME ... OK" per entry; entry names that
// would leave the directory are refused. The exit status: 0 when every
// entry was written, 1 otherwise.
int ExtractPack(const char* archive);

}  // namespace quenlow
