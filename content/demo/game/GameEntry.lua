-- The demo game: the assembly the starter hands over to. It counts frames, reports the device events
-- it is given, tests words against a small word list, finds a path on a small grid, reads its shipped
-- version file through a web request and quits the application after a while.
local AppGlobal = import "AppGlobal"
local APPUtils = import "APPUtils"
local Application = import "Engine.Application"
local MURLRequest = import "Main.MURLRequest"
local SensitiveWordsNative = import "SensitiveWordsNative"
local Grid = import "astar.Grid"
local AStar = import "astar.AStar"

local GameEntry = class "Game.GameEntry" { statics = { frames = { "int", 0 } } }

-- The type the host prewarms as "<namespace>.ZySocket".
class "Game.ZySocket" {}

local QUIT_FRAME = 300

local filter = SensitiveWordsNative()

-- A word-list file of two entries: a little-endian 32-bit count, then each entry after its length byte.
local WORDS = string.pack("<i4s1s1", 2, "badword", "spam")

-- A 5 x 4 grid with a wall in column 2 that leaves one gap, in the bottom row: from the top-left corner
-- to the top-right one the path goes down and back up, 11 nodes.
local function findPath()
    local grid = Grid(5, 4)
    for y = 0, 2 do
        grid:setWalkable(2, y, false)
    end
    grid:setStartNode(0, 0)
    grid:setEndNode(4, 0)
    local astar = AStar()
    if astar:findPath(grid) then
        print(string.format("game: path of %d nodes", astar.path.Count))
    else
        print("game: no path")
    end
end

-- Loaded on the calling thread: SetWordsAsync would answer in a frame that depends on the worker, and
-- the demo's output stays the same from run to run.
GameEntry.static.Entry = function()
    print("game: entry")
    filter:SetWords(bytes.new(WORDS))
    for _, text in ipairs({ "Say BADWORD now", "hello" }) do
        print(string.format("game: '%s' sensitive: %s", text, tostring(filter:ContainsSensitiveWords(text))))
    end
    findPath()
    -- A file address ignores the query that the request appends.
    local request = MURLRequest.Query("file://" .. Application.ShippedAssetsPath .. "/ver")
    request:AddOnFinished(function()
        local version = request.Success and APPUtils.ReadVer(request.RawData) or -1
        print(string.format("game: shipped ver read through a request: %d", version))
    end)
end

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
