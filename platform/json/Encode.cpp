// Encoding builds an nlohmann-json value (its objects keep keys in name order) and dumps it. The walk
// recurses once per nesting level and stops at kMaxDepth, so a cycle of objects ends in FormatError rather
// than in a stack overflow. The key path of the value in hand is kept for the messages.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/Json.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Sequence.hpp"
#include "platform/vm/HostReflection.hpp"
#include "platform/vm/ScriptObject.hpp"

namespace gh::json {

namespace {

using lang::Value;
using nlohmann::json;

// One instance serves one Encode call: Of picks the form of a value, and OfObject calls back into
// Of for the contents of a container, with path_ extended around the call. A throw leaves path_
// extended, so an instance that failed must not be used again.
class Encoder {
  public:
    json Of(const Value& v, int depth) {
        using K = Value::Kind;
        switch (v.GetKind()) {
            case K::Null:
                return nullptr;
            case K::Bool:
                return v.Get<bool>();
            case K::Int32:
                return v.Get<std::int32_t>();
            case K::UInt32:
                return v.Get<std::uint32_t>();
            case K::Int64:
                return v.Get<std::int64_t>();
            case K::UInt64:
                return v.Get<std::uint64_t>();
            case K::Float:
                return Finite(v.Get<float>());
            case K::Double:
                return Finite(v.Get<double>());
            case K::Char:
                // Written as the number of its code unit, so 'A' becomes 65, the form in which
                // decoding takes a char.
                return static_cast<std::uint32_t>(v.Get<char16_t>());
            case K::Text:
                return std::string(v.Get<lang::Text>().View());
            case K::Bytes: {
                json out = json::array();
                for (std::uint8_t b : v.Get<lang::Bytes>().Span()) {
                    out.push_back(b);
                }
                return out;
            }
            case K::Object:
                return OfObject(v.Get<lang::ObjectRef>(), depth);
        }
        Fail("the value has no JSON form");
    }

  private:
    json OfObject(const lang::ObjectRef& o, int depth) {
        // The outermost object has depth 0, so 64 nested objects pass and the next one, at depth
        // 64, fails. Scalars inside the 64th still pass, as they do not come here.
        if (depth >= kMaxDepth) {
            Fail("the nesting is deeper than " + std::to_string(kMaxDepth));
        }
        Ref<vm::ScriptObject> script = std::dynamic_pointer_cast<vm::ScriptObject>(o);
        // A wrapper is encoded as the script instance behind it, so the script fields become the
        // keys. If ILInstance gives null, the object goes on to the host checks below.
        if (auto* wrapper = dynamic_cast<vm::IWrapper*>(o.get()); wrapper && !script) {
            script = wrapper->ILInstance();
        }
        if (script) {
            json out = json::object();
            // Runs from the most derived type up to the first host type, which also keeps the cast
            // to ScriptType valid. The first field of a name wins, so a redeclared field gives one
            // key.
            for (Ref<vm::DomainType> t = script->Type(); t && !t->IsHostType(); t = t->BaseType()) {
                for (const vm::ScriptField& f : static_cast<vm::ScriptType&>(*t).Fields()) {
                    if (!out.contains(f.name)) {
                        out[f.name] = Member(f.name, script->GetField(f.name), depth);
                    }
                }
            }
            return out;
        }
        // Has to precede the host class lookup, or a list would be written as an object of its
        // members or refused.
        if (const auto* sequence = dynamic_cast<const lang::Sequence*>(o.get())) {
            json out = json::array();
            for (std::int32_t i = 0; i < sequence->Size(); ++i) {
                // The old length is enough to undo the step: at $.items mark is 7, the element is
                // walked as $.items[2], and resize cuts back to $.items.
                const std::size_t mark = path_.size();
                path_ += '[' + std::to_string(i) + ']';
                out.push_back(Of(sequence->GetAt(i), depth + 1));
                path_.resize(mark);
            }
            return out;
        }
        const vm::HostReflection& r = vm::HostReflection::Global();
        const vm::HostClass* cls = r.ClassOf(*o);
        // A class without a base name is refused like an unregistered one, and the loop below
        // stops before such a class, so its members never become keys.
        if (!cls || cls->BaseName().empty()) {
            Fail("'" + o->TypeName() + "' is no registered host class");
        }
        json out = json::object();
        for (const vm::HostClass* c = cls; c && !c->BaseName().empty(); c = r.Find(c->BaseName())) {
            for (const vm::HostMemberInfo& m : c->Members()) {
                if (!m.isStatic && m.get && !out.contains(m.name)) {
                    out[m.name] = Member(m.name, m.get(o), depth);
                }
            }
        }
        return out;
    }

    json Member(const std::string& name, const Value& v, int depth) {
        const std::size_t mark = path_.size();
        path_ += '.' + name;
        json out = Of(v, depth + 1);
        path_.resize(mark);
        return out;
    }

    // Refuses NaN and the infinities, which the library would dump as null. A float is widened, so
    // 0.1f comes out as 0.10000000149011612.
    template <class F>
    json Finite(F f) {
        if (!std::isfinite(f)) {
            Fail("the number is not finite");
        }
        return static_cast<double>(f);
    }

    [[noreturn]] void Fail(const std::string& reason) const {
        throw lang::FormatError("Failed to encode JSON at '" + path_ + "': " + reason + ".");
    }

    std::string path_ = "$";
};

}  // namespace

std::string Encode(const lang::Value& value) {
    // The library's default error handler would throw its own exception on ill-formed UTF-8.
    return Encoder().Of(value, 0).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace gh::json
