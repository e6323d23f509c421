// The generated assemblies that the load and boot benchmarks time: classes declared through the class
// library with a realistic mix each (three field types, a static, two constructors, methods with and
// without `sig`), one class in four a root and the others deriving from the one before. The same source
// runs on the raw side under the plain-Lua class stub of RawLua.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/lang/Bytes.hpp"
#include "platform/vm/Assembly.hpp"

namespace gh::bench {

// The source of `classes` classes named `ns`.Gen0, Gen1, ..., after `prologue` (e.g. an entry type).
inline std::string ClassMixSource(std::string_view ns, std::size_t classes, std::string_view prologue = {}) {
    std::string src(prologue);
    src += "\nlocal Prev\n";
    for (std::size_t n = 0; n < classes; ++n) {
        const std::string i = std::to_string(n);
        const std::string name = "\"" + std::string(ns) + ".Gen" + i + "\"";
        src += "do\n  local C = class" + (n % 4 == 0 ? " " + name : "(" + name + ", Prev)") +
               " {\n"
               "    fields = { hp = { \"int\", " +
               i + " }, name = { \"string\", \"gen" + i +
               "\" }, speed = { \"float\", 1.5 } },\n"
               "    statics = { count = { \"int\", 0 } },\n"
               "  }\n"
               "  C.ctor = function(self) self.hp = " +
               i +
               " end\n"
               "  C.ctor = sig({ \"int\" }, function(self, hp) self.hp = hp end)\n"
               "  function C:Hit(x) self.hp = self.hp - x; return self.hp end\n"
               "  C.Heal = sig({ \"int\" }, \"int\", function(self, x) self.hp = self.hp + x; return self.hp "
               "end)\n"
               "  function C:Describe() return self.name .. \":\" .. tostring(self.hp) end\n"
               "  C.static.Sum = sig({ \"int\" }, \"int\", function(a)\n"
               "    local s = 0\n    for k = 1, a do s = s + k * " +
               i +
               " end\n    return s\n  end)\n"
               "  Prev = C\n"
               "end\n";
    }
    return src;
}

// An assembly image of at least `bytes` bytes (within a class's size) of the mix above, compiled as
// chunk `chunkName`.
inline lang::Bytes ClassMixImage(std::string_view ns, std::size_t bytes, std::string_view chunkName,
                                 std::string_view prologue = {}) {
    constexpr std::size_t kSample = 256;
    const std::size_t empty = vm::CompileAssembly(ClassMixSource(ns, 0, prologue), chunkName).Length();
    const std::size_t sample = vm::CompileAssembly(ClassMixSource(ns, kSample, prologue), chunkName).Length();
    const std::size_t perClass = (sample - empty) / kSample;
    std::size_t classes = bytes > empty ? (bytes - empty) / perClass + 1 : 1;
    lang::Bytes image = vm::CompileAssembly(ClassMixSource(ns, classes, prologue), chunkName);
    while (image.Length() < bytes) {
        classes += (bytes - image.Length()) / perClass + 1;
        image = vm::CompileAssembly(ClassMixSource(ns, classes, prologue), chunkName);
    }
    return image;
}

}  // namespace gh::bench
