-- Doubly recursive Fibonacci: fib(25) computed R times and added up; one
-- call of fib is the unit, 2 F(26) - 1 = 242785 calls for each fib(25).
--   lua5.4 fib.lua R       prints the sum

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local rounds = math.tointeger(tonumber(arg[1]))
local sum = 0
for _ = 1, rounds do sum = sum + fib(25) end
print(sum)
