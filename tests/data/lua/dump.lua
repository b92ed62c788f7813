-- A canonical text of a value graph as the persistence stream holds it, for
-- comparison with pluto_decode.py's reading of the stream. Objects are named
-- #n in breadth-first order of first visit, keys sorted; nothing runs.
local D = {}

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function number(v)
  if v == 0 then return (1 / v < 0) and "-0" or "0" end
  return string.format("%.17g", v)
end

local function keyOrder(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then return ta < tb end
  if ta == "boolean" then return (a and 1 or 0) < (b and 1 or 0) end
  return a < b
end

-- perms maps values to their permanent keys, as the writer's table does.
function D.dump(root, perms)
  local ids, queue, out = {}, {}, {}
  local show
  function show(v)
    if v ~= nil and perms[v] ~= nil then return "perm(" .. show(perms[v]) .. ")" end
    local t = type(v)
    if t == "nil" then return "nil" end
    if t == "boolean" then return tostring(v) end
    if t == "number" then return number(v) end
    if t == "string" then return "s" .. hex(v) end
    if not ids[v] then
      queue[#queue + 1] = v
      ids[v] = #queue
    end
    return "#" .. ids[v]
  end
  out[1] = "root " .. show(root)
  local i = 1
  while queue[i] do
    local v = queue[i]
    local line = {"#" .. i}
    if type(v) == "table" then
      line[#line + 1] = "table mt=" .. show(debug.getmetatable(v))
      local keys = {}
      for k in pairs(v) do keys[#keys + 1] = k end
      table.sort(keys, keyOrder)
      for _, k in ipairs(keys) do line[#line + 1] = show(k) .. "=" .. show(rawget(v, k)) end
    elseif type(v) == "function" then
      local info = debug.getinfo(v, "Su")
      line[#line + 1] = "function source=" .. show(info.source) .. " lines=" .. info.linedefined .. "-" ..
                        info.lastlinedefined
      for u = 1, info.nups do
        local name, value = debug.getupvalue(v, u)
        line[#line + 1] = show(name) .. "=" .. show(value)
      end
      local env = getfenv(v)
      line[#line + 1] = "env=" .. (env == _G and "G" or show(env))
    elseif type(v) == "thread" then
      line[#line + 1] = "thread " .. coroutine.status(v)
    else
      line[#line + 1] = type(v)
    end
    out[#out + 1] = table.concat(line, " ")
    i = i + 1
  end
  return table.concat(out, "\n") .. "\n"
end

return D
