local Unit = class "Game.Unit" {
    fields = { hp = { "int", 100 }, name = { "string", "unit" } },
    statics = { count = { "int", 0 } },
}
local Hero = class("Game.Hero", Unit, { "Game.IHero" }) { fields = { mana = { "int", 5 } } }
Unit.ctor = function(self) self.hp = 10 end
Unit.ctor = sig({ "int" }, function(self, hp) self.hp = hp end)
function Unit:ToString() return "Unit(" .. self.hp .. ")" end
Hero.static.Spawn = sig({ generic = { "T" }, "T" }, "T", function(T, x) return x end)
local Late = class("Game.Late", "Game.Missing") {}
return tostring(Hero(4))
