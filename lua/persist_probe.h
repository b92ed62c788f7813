#pragma once

#include <string>

namespace quenlow {

// Rebuilds the value of a persisted stream in a fresh Lua state (standard
// libraries and the pluto table, empty permanents), persists it again and
// lets the state go: the error message, or "" when the stream loads. What
// checks of damaged streams call without a Lua state of their own.
std::string UnpersistInFreshState(const std::string& bytes);

// The stream persist({}, value) writes for the value of a Lua expression in
// a fresh state; false on success, the message in *error otherwise.
bool PersistInFreshState(const std::string& expression, std::string* stream, std::string* error);

}  // namespace quenlow
