#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/script_block.h"
#include "script/script_program.h"

namespace quenlow {

// Pre-parsed script files: the magic "KWZ", one byte not read, a zero byte,
// a record count N, then N records, all integers 32-bit little-endian:
//   type (0 block, 1 label, other: read and ignored), length L, L + 1 bytes
//   of zero-terminated text (tag or label name); a block then has its line,
//   a parameter count P and P pairs of texts (key, value), each a length and
//   that many bytes plus a zero.
// Texts end at their first zero byte; the length says how much to consume.

// True when the bytes are a pre-parsed file (at least 9 bytes, the magic and
// a zero fifth byte); any other file is scenario text.
bool IsKwz(const char* data, std::size_t size);

// Reads the records: blocks in file order, a label maps to the index of the
// next block. Every count and length is checked against the bytes that
// remain; at the first that does not fit, reading stops, the complete
// records before it stay, and the result is true (damaged).
bool ReadKwz(const char* data, std::size_t size, CScriptProgram& program,
             std::unordered_map<std::string, std::int32_t>& labels);
// The same into block objects.
bool ReadKwz(const char* data, std::size_t size, std::vector<CScriptBlock>& blocks,
             std::unordered_map<std::string, std::int32_t>& labels);

}  // namespace quenlow
