-- The demo game: the assembly the starter hands over to. It counts frames, reports the device events
-- it is given and quits the application after a while.
local AppGlobal = import "AppGlobal"

local GameEntry = class "Game.GameEntry" { statics = { frames = { "int", 0 } } }

-- The type the host prewarms as "<namespace>.ZySocket".
class "Game.ZySocket" {}

local QUIT_FRAME = 300

GameEntry.static.Entry = function() print("game: entry") end

GameEntry.static.Update = function()
    GameEntry.frames = GameEntry.frames + 1
    if GameEntry.frames == QUIT_FRAME then
        print(string.format("game: quit after %d frames", GameEntry.frames))
        AppGlobal.Quit()
    end
end

GameEntry.static.LateUpdate = function() end

GameEntry.static.OnApplicationFocus = sig({ "bool" }, function(focus)
    print("game: focus " .. tostring(focus))
end)

GameEntry.static.OnApplicationPause = sig({ "bool" }, function(paused)
    print("game: pause " .. tostring(paused))
end)

GameEntry.static.OnApplicationQuit = function() print("game: application quit") end

GameEntry.static.OnNativeCall = sig({ "string" }, function(text) print("game: native call " .. text) end)
