-- Storage: R rounds (R a multiple of 8) over eight counters in a store of
-- named entries, searched newest first, and two boxes whose contents are
-- exchanged, appended to and copied. Round i, for i = R down to 1, with
-- r = i mod 8: take counter r out of the store (nothing in the first eight
-- rounds) and put it back plus one; append r to box B; take the sum out of
-- box Acc and put it back plus the counter, read again from the store; when
-- r = 0, take the sum out again and put it back plus the sum of a copy of B,
-- then empty B. The unit is one store operation: six a round, four more
-- when B is emptied. The sum wraps around at 32 bits.
--   lua5.4 store.lua R      prints: sum; B's contents; the entries, newest first

local entries = {}  -- {key, value}, the newest last

local function take(key)
  for j = #entries, 1, -1 do
    local e = entries[j]
    if e[1] == key then
      table.remove(entries, j)
      return e[2]
    end
  end
  return nil
end

local function copy(key)
  for j = #entries, 1, -1 do
    local e = entries[j]
    if e[1] == key then return e[2] end
  end
  return nil
end

local function push(key, value) entries[#entries + 1] = { key, value } end

local boxes = { acc = {}, b = {} }

-- Hands out what the box held and keeps the new contents.
local function exchange(name, contents)
  local old = boxes[name]
  boxes[name] = contents
  return old
end

local function append(name, x)
  local box = boxes[name]
  box[#box + 1] = x
end

local function copyBox(name)
  local out = {}
  for j, x in ipairs(boxes[name]) do out[j] = x end
  return out
end

local rounds = math.tointeger(tonumber(arg[1]))
exchange("acc", { 0 })
for i = rounds, 1, -1 do
  local r = i % 8
  local v = take(r)
  push(r, (v or 0) + 1)
  append("b", r)
  local sum = exchange("acc", {})
  exchange("acc", { (sum[1] + copy(r)) & 0xFFFFFFFF })
  if r == 0 then
    sum = exchange("acc", {})
    local total = 0
    for _, x in ipairs(copyBox("b")) do total = total + x end
    exchange("acc", { (sum[1] + total) & 0xFFFFFFFF })
    exchange("b", {})
  end
end
local sum = boxes.acc[1]
if sum >= 0x80000000 then sum = sum - 0x100000000 end
local store = {}
for j = #entries, 1, -1 do store[#store + 1] = entries[j][1] .. "=" .. entries[j][2] end
print(sum .. ";" .. table.concat(boxes.b, " ") .. ";" .. table.concat(store, " "))
