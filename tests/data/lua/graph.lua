-- A seeded graph of Lua values and a canonical walk of it.
--
-- build(seed) makes the graph: cycles, shared tables, metatables, an object
-- with a __persist rule, strings with NUL bytes, closures that share an
-- upvalue, coroutines suspended in a yield (one with an open upvalue that a
-- closure shares) and C functions that only permanents can carry.
--
-- walk(root) returns a text that names every table by the order of its first
-- visit, never by address; on the way it calls every Lua function it meets
-- and resumes every coroutine to its end, printing what they return, so
-- upvalue sharing and suspended state show in the text.
--
-- Under lua5.1:  lua5.1 -e 'local M = dofile("graph.lua") io.write(M.walk(M.build(7)))'
local M = {}

local function rng(seed)
  local state = seed % 2147483647
  if state <= 0 then state = state + 2147483646 end
  return function(n)
    state = (state * 16807) % 2147483647
    return state % n
  end
end

local Point = {}
Point.__index = Point
function Point.length(p)
  if type(p) ~= "table" then return "not a point" end
  return p.x * p.x + p.y * p.y
end
-- Points are written as a function that makes them again.
Point.__persist = function(p)
  if type(p) ~= "table" then return "not a point" end
  local x, y, label = p.x, p.y, p.label
  local mt = Point
  return function() return setmetatable({x = x, y = y, label = label}, mt) end
end

function M.build(seed)
  local random = rng(seed)
  local root = {label = "root"}
  local nodes = {}
  local count = 12 + random(10)
  for i = 1, count do
    local node = {label = "n" .. i, index = i, weight = random(1000) / 8}
    if random(3) == 0 then node.text = "t\0" .. random(100) .. "\0end" end
    if random(4) == 0 then node.flag = random(2) == 0 end
    nodes[i] = node
  end
  -- Edges, some of them back to earlier nodes or to the node itself.
  for i = 1, count do
    local node = nodes[i]
    node.next = nodes[random(count) + 1]
    if random(2) == 0 then node.other = nodes[random(count) + 1] end
    if random(5) == 0 then node.me = node end
    if random(4) == 0 then node[nodes[random(count) + 1]] = "keyed by a table" end
  end
  root.nodes = nodes
  root.shared = {label = "shared", value = random(99)}
  root.left = {label = "left", child = root.shared}
  root.right = {label = "right", child = root.shared}

  local meta = {label = "meta", __index = function(t, k) return "missing " .. tostring(k) end}
  root.withMeta = setmetatable({label = "withMeta", present = 1}, meta)
  root.alsoMeta = setmetatable({label = "alsoMeta"}, meta)

  root.point = setmetatable({x = random(10), y = random(10), label = "point"}, Point)
  root.numbers = {label = "numbers", 0, 1 / 3, -2.5, 2 ^ 53, 1e300, -1e-300, 1 / 0, -1 / 0, 7, 7}
  root.strings = {label = "strings", "", "a\0b", string.rep("x", 300), "\255\0\1"}

  local counter = random(50)
  root.bump = function(step) counter = counter + (step or 1); return counter end
  root.read = function() return counter end

  root.worker = coroutine.create(function(a, b)
    local sum = a + b
    local add = function(n) sum = sum + n; return sum end
    local got = coroutine.yield(add, sum)
    got = coroutine.yield(sum * 2 + (got or 0))
    return "done", sum, got
  end)
  local _, add = coroutine.resume(root.worker, random(10), random(10))
  root.add = add  -- shares the worker's open upvalue sum
  root.fresh = coroutine.create(function(x) coroutine.yield(x or "none"); return "fresh done" end)
  root.dead = coroutine.create(function() return 1 end)
  coroutine.resume(root.dead)

  root.print = print
  root.format = string.format
  return root
end

-- Permanents for persisting a graph: the C functions it holds. The reader
-- uses the same table the other way round.
function M.permanents(reading)
  local list = {print = print, format = string.format, yield = coroutine.yield}
  local perms = {}
  for name, value in pairs(list) do
    if reading then perms[name] = value else perms[value] = name end
  end
  return perms
end

local function keyOrder(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then return ta < tb end
  if ta == "table" then return tostring(rawget(a, "label")) < tostring(rawget(b, "label")) end
  if ta == "boolean" then return (a and 1 or 0) < (b and 1 or 0) end
  return a < b
end

function M.walk(root)
  local out = {}
  local ids, queue, called = {}, {}, {}
  local nextId = 0

  local function emit(s) out[#out + 1] = s end
  local show

  local function name(t)
    if not ids[t] then
      nextId = nextId + 1
      ids[t] = nextId
      queue[#queue + 1] = t
    end
    return "T" .. ids[t]
  end

  local function runFunction(f)
    if f == print then return "cfunction print" end
    if f == string.format then return "cfunction format" end
    if f == coroutine.yield then return "cfunction yield" end
    if called[f] then return "function (called)" end
    called[f] = true
    local results = {pcall(f, 3)}
    local parts = {}
    for i = 1, #results do parts[i] = show(results[i]) end
    return "function -> " .. table.concat(parts, ",")
  end

  local function runThread(co)
    if called[co] then return "thread (run)" end
    called[co] = true
    local parts = {coroutine.status(co)}
    local arg = 5
    while coroutine.status(co) == "suspended" do
      local results = {coroutine.resume(co, arg)}
      local shown = {}
      for i = 1, #results do
        local v = results[i]
        if type(v) == "function" then
          -- A yielded closure: call it twice, then resume with its result.
          local first = v(10)
          local second = v(1)
          shown[i] = "closure(" .. show(first) .. "," .. show(second) .. ")"
          arg = second
        else
          shown[i] = show(v)
        end
      end
      parts[#parts + 1] = "[" .. table.concat(shown, ",") .. "]"
    end
    parts[#parts + 1] = coroutine.status(co)
    return "thread " .. table.concat(parts, " ")
  end

  function show(v)
    local t = type(v)
    if t == "table" then return name(v) end
    if t == "string" then return (string.format("%q", v):gsub("\n", "n")) end
    if t == "number" then
      if v ~= v then return "nan" end
      if v == 0 then return (1 / v < 0) and "-0" or "0" end
      return string.format("%.17g", v)
    end
    if t == "function" then return runFunction(v) end
    if t == "thread" then return runThread(v) end
    return tostring(v)
  end

  name(root)
  local i = 1
  while queue[i] do
    local t = queue[i]
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys, keyOrder)
    local mt = getmetatable(t)
    local line = {name(t), mt and ("mt=" .. name(mt)) or "mt=nil"}
    for _, k in ipairs(keys) do line[#line + 1] = show(k) .. "=" .. show(rawget(t, k)) end
    if mt then
      -- Metamethods answer through the live table.
      if rawget(mt, "length") then line[#line + 1] = "length=" .. show(t:length()) end
      if rawget(mt, "label") == "meta" then line[#line + 1] = "absent=" .. show(t.absent) end
    end
    emit(table.concat(line, " "))
    i = i + 1
  end
  return table.concat(out, "\n") .. "\n"
end

return M
