local Entry = class "Starter.Entry" {}
Entry.ctor = function(self) error({ kind = "custom" }) end
local t = nil
return t.field
