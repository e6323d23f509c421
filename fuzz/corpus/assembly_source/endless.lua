local co = coroutine.wrap(function() while true do coroutine.yield() end end)
while true do pcall(function() while true do co() end end) end
