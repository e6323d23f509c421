-- The demo starter: the first script assembly the host loads. It counts frames, reports the device
-- events it is given and, after a few frames, hands over to the game assembly.
local AppGlobal = import "AppGlobal"
local GameEntryConfig = import "GameEntryConfig"

local Entry = class "Starter.Entry" { statics = { frames = { "int", 0 } } }

-- A type the host prewarms by name.
class "Starter.Downloader" { fields = { url = { "string", "" } } }

local HAND_OVER_FRAME = 30

Entry.static.Enter = function()
    print(string.format("starter: enter (shipped version %d, downloaded version %d)",
        AppGlobal.internalVer, AppGlobal.externalVer))
end

Entry.static.Update = function()
    Entry.frames = Entry.frames + 1
    if Entry.frames == HAND_OVER_FRAME then
        local config = GameEntryConfig()
        config.name = "demo/Game.bytes"
        config.ns = "Game"
        config.decryptionKey = "demo-game-password"
        config.decryptionSalt = bytes.new("demo-game-salt!!")
        print(string.format("starter: hand-over after %d frames", Entry.frames))
        AppGlobal.OnStartNextCall(config)
    end
end

Entry.static.LateUpdate = function() end

Entry.static.OnApplicationFocus = sig({ "bool" }, function(focus)
    print("starter: focus " .. tostring(focus))
end)

Entry.static.OnApplicationPause = sig({ "bool" }, function(paused)
    print("starter: pause " .. tostring(paused))
end)

Entry.static.OnApplicationQuit = function() print("starter: quit") end

Entry.static.OnNativeCall = sig({ "string" }, function(text) print("starter: native call " .. text) end)

Entry.static.Dispose = function() print("starter: dispose") end
