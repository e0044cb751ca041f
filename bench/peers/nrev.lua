-- Naive reverse of a 30-element list, R times, each reversal taking the
-- previous result: one call of nrev or app is one logical inference, 496 per
-- reversal. A list is a chain of cells {head, tail}; nil is the empty list.
--   lua5.4 nrev.lua R      prints the final list

local function app(a, b)
  if a == nil then return b end
  return { a[1], app(a[2], b) }
end

local function nrev(l)
  if l == nil then return nil end
  return app(nrev(l[2]), { l[1], nil })
end

local rounds = math.tointeger(tonumber(arg[1]))
local text = "abcdefghijklmnopqrstuvwxyz0123"
local list = nil
for i = #text, 1, -1 do list = { text:sub(i, i), list } end
for _ = 1, rounds do list = nrev(list) end
local out = {}
while list do out[#out + 1] = list[1]; list = list[2] end
print(table.concat(out))
