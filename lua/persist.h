#pragma once

struct lua_State;

namespace quenlow {

// Registers the global table "pluto" with two functions:
//   persist(permanents, value) -> string: the value graph as one byte stream
//   unpersist(permanents, data) -> value: the graph rebuilt from such a stream
// The writer's permanents map values to keys, the reader's keys to values.
//
// Streams that hold functions, prototypes, upvalues, threads or userdata
// bytes end in a marker and an HMAC under the user's key (persist_key.h);
// the reader builds such records only from streams that carry a valid one.
// Streams of data alone have no trailer and load anywhere.
void OpenPersistence(lua_State* L);

}  // namespace quenlow
