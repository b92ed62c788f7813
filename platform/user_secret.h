#pragma once

#include <cstddef>
#include <string>

// Random bytes from the kernel and a per-user secret kept in a file.
namespace quenlow::platform {

// Fills `out` with `length` bytes from the kernel's random source
// (getrandom). True on success.
bool RandomBytes(void* out, std::size_t length);

// The secret of `length` bytes kept in the file `path` (a Linux path). When
// the file is missing it is made, with its missing parent folders (mode
// 0700), from RandomBytes with mode 0600; a program that makes it at the same
// time as another ends up with the other's secret. False with a reason in
// *error when the file cannot be made or read, or when it is not a regular
// file of `length` bytes that belongs to the user and that nobody else may
// read or write (a secret others can read is no secret).
bool LoadOrCreateSecret(const std::string& path, std::size_t length, std::string* secret, std::string* error);

}  // namespace quenlow::platform
