-- Scanning a text: R rounds over the sentence below 8 times, joined by
-- blanks (559 characters). Each round counts every occurrence of "at",
-- trying one start position after the other, and splits the text into
-- blank-separated words, checking each character added to a word for a
-- letter or digit, and counts the words that are all digits. The unit is one
-- character of the text in one round. The text is an array of byte codes.
--   lua5.4 scan.lua R       prints the two counts

local A, T, BLANK = string.byte("a"), string.byte("t"), string.byte(" ")
local ZERO, NINE = string.byte("0"), string.byte("9")

local alnum = {}
for c = string.byte("a"), string.byte("z") do alnum[c] = true end
for c = ZERO, NINE do alnum[c] = true end

-- Occurrences of "at", left to right, each search going on after the last
-- one found.
local function find(s, n)
  local count, from = 0, 1
  while true do
    local p = from
    while p < n and not (s[p] == A and s[p + 1] == T) do p = p + 1 end
    if p >= n then return count end
    count = count + 1
    from = p + 2
  end
end

local function allDigits(s, from, to)
  if from > to then return false end
  for i = from, to do
    local c = s[i]
    if c < ZERO or c > NINE then return false end
  end
  return true
end

-- Words up to a blank, each character checked as the word grows; a word that
-- meets a character other than a letter or digit, or the end of the text,
-- is the last one and takes the whole rest.
local function words(s, n)
  local count, from = 0, 1
  while true do
    local p = from
    while p <= n and s[p] ~= BLANK and alnum[s[p]] do p = p + 1 end
    if p <= n and s[p] == BLANK then
      if allDigits(s, from, p - 1) then count = count + 1 end
      from = p + 1
    else
      if allDigits(s, from, n) then count = count + 1 end
      return count
    end
  end
end

local rounds = math.tointeger(tonumber(arg[1]))
local sentence = "the cat sat on 42 mats and 7 rats ate 1000 oats at the theatre 3 bats"
local text = sentence
for _ = 2, 8 do text = text .. " " .. sentence end
local s = { string.byte(text, 1, -1) }
local n = #s
local found, numbers = 0, 0
for _ = 1, rounds do
  found = found + find(s, n)
  numbers = numbers + words(s, n)
end
print(found .. " " .. numbers)
