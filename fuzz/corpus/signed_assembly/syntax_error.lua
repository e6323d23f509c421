local Entry = class "Starter.Entry" {
    fields = { hp = { "int", 1 }
function Entry:Go( return end
