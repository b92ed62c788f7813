-- Lua of the demo game's Lua scene (s02_lua.iet), included by demoStart
-- (and again after a load in a new run).
demo = {frames = 0}

-- Frame hook (through demoEnterFrame of s02_lua.iet): counts the frames
-- while the scene runs.
function demo.onEnterFrame(lua)
  demo.frames = demo.frames + 1
end

-- Tag filter for var: drops the scene's t.lua.filtered (1 drops a tag).
function demo.filterVar(lua, p)
  if p.name == "t.lua.filtered" then return 1 end
  return 0
end

-- The tag filter.
function demo.filter(lua)
  lua:setTagFilter({var = demo.filterVar})
end

function demo.start(lua, p)
  lua:setEventHandler({onEnterFrame = "demoEnterFrame"})
  demo.filter(lua)
  -- A slot variable: the hook and the filter run (for a load, s02_lua.iet).
  lua:tag({"var", name = "lua.hooked", data = "1"})
  -- Queued tags run before the scene's next block.
  lua:enqueueTag({"var", name = "t.lua.greeting", data = p.greeting .. "、" .. lua:var("lua.player")})
  lua:enqueueTag({"var", name = "t.lua.order", data = "queued"})
end

local function toHex(s)
  return (string.gsub(s, ".", function(c) return string.format("%02x", string.byte(c)) end))
end

local function fromHex(h)
  return (string.gsub(h, "%x%x", function(x) return string.char(tonumber(x, 16)) end))
end

-- A table with a shared subtable and a cycle, persisted into t.lua.saved
-- (as hexadecimal text: the stream holds any byte).
function demo.keep(lua)
  local shared = {label = "shared"}
  local data = {name = lua:var("lua.player"), rolls = {3, 1, 4}, a = shared, b = shared}
  data.self = data
  lua:tag({"var", name = "t.lua.saved", data = toHex(pluto.persist({}, data))})
end

-- Reads t.lua.saved back and writes what it holds into t.lua.restored.
function demo.restore(lua)
  local data = pluto.unpersist({}, fromHex(lua:var("t.lua.saved")))
  local intact = data.self == data and data.a == data.b
  lua:tag({"var", name = "t.lua.restored",
           data = data.name .. ":" .. table.concat(data.rolls, "-") .. ":" .. (intact and data.a.label or "broken")})
end

-- The scene's end: the frame count into t.lua.frames, hook and filter off.
function demo.finish(lua)
  lua:tag({"var", name = "t.lua.frames", data = demo.frames})
  lua:setEventHandler({onEnterFrame = ""})
  lua:setTagFilter({})
  lua:tag({"var", name = "lua.hooked", data = "0"})
end
