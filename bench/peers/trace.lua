-- The protocol of a traced run of the naive-reverse program (nrev.lst) for
-- R reversals, written step by step as refrun writes it with tracing from
-- step 1: for each step "\nS:n\nI: ...\nO: ...\n", then the final report.
-- The call and its replacement are printed as refrun prints them: 'c' for a
-- character, /n/ for a number, /Name/ for a label, ( ) for brackets and
-- K ... . for a call. Lists are strings. The unit is one step, as in refrun.
--   lua5.4 trace.lua R PROTOCOL

local out
local steps = 0

local function chars(list) return (list:gsub(".", " '%0'")) end

local function num(n) return " /" .. n .. "/" end

local function step(call, replacement)
  steps = steps + 1
  out:write("\nS:", steps, "\nI:", call, "\nO:", replacement, "\n")
end

local function app(a, b)
  if a == "" then
    step(" K /App/ ( )" .. chars(b) .. " .", chars(b))
    return b
  end
  local rest = a:sub(2)
  step(" K /App/ (" .. chars(a) .. " )" .. chars(b) .. " .",
       chars(a:sub(1, 1)) .. " K /App/ (" .. chars(rest) .. " )" .. chars(b) .. " .")
  return a:sub(1, 1) .. app(rest, b)
end

local function nrev(l)
  if l == "" then
    step(" K /Nrev/ .", "")
    return l
  end
  local tail = l:sub(2)
  step(" K /Nrev/" .. chars(l) .. " .",
       " K /App/ ( K /Nrev/" .. chars(tail) .. " . )" .. chars(l:sub(1, 1)) .. " .")
  return app(nrev(tail), l:sub(1, 1))
end

local digits = arg[1]
out = assert(io.open(arg[2], "wb"))
out:setvbuf("full", 65536)
local list = "abcdefghijklmnopqrstuvwxyz0123"

step(" K /Go/ .", " K /Loop/ K /Count/ /0/ K /Line/ . . (" .. chars(list) .. " ) .")
step(" K /Line/ .", chars(digits))
local a = 0
for i = 1, #digits do
  local rest = digits:sub(i)
  local d = digits:byte(i)
  local first = chars(rest:sub(1, 1))
  step(" K /Count/" .. num(a) .. chars(rest) .. " .",
       " K /Count/ K /Add/ K /Mul/" .. num(a) .. " /10/ . K /Sub/" .. first ..
       " /48/ . ." .. chars(rest:sub(2)) .. " .")
  step(" K /Mul/" .. num(a) .. " /10/ .", num(a * 10))
  step(" K /Sub/" .. first .. " /48/ .", num(d - 48))
  step(" K /Add/" .. num(a * 10) .. num(d - 48) .. " .", num(a * 10 + d - 48))
  a = a * 10 + d - 48
end
step(" K /Count/" .. num(a) .. " .", num(a))
for n = a, 1, -1 do
  step(" K /Loop/" .. num(n) .. " (" .. chars(list) .. " ) .",
       " K /Loop/ K /Sub/" .. num(n) .. " /1/ . ( K /Nrev/" .. chars(list) .. " . ) .")
  step(" K /Sub/" .. num(n) .. " /1/ .", num(n - 1))
  list = nrev(list)
end
step(" K /Loop/ /0/ (" .. chars(list) .. " ) .", chars(list))
-- The report; its two labels are code page 866 bytes.
out:write("\nS:", steps, " cc=0\n\x8F\x87:", chars(list), "\n\x8A\x8E\x8F:\n")
assert(out:close())
