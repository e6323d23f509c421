/*
 * Gives scripts access to Encode and Decode through reflection and through a per-domain
 * redirection. A Decode call arrives either at DecodeHostType, with its arguments in spans, or at
 * DecodeRedirected, which works on the interpreter's stack; both end in the same Decode.
 * RegisterJsonTypes must have run on the global registry before RegisterRedirections, which looks
 * the class up there.
 */
#include "platform/json/JsonMapper.hpp"

#include <string>

#include "platform/json/Json.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Redirection.hpp"
#include "platform/vm/ScriptType.hpp"

namespace gh::json {

namespace {

using lang::Value;

const std::string kDecode = std::string(JsonMapper::kFullName) + ".Decode";

// The call's one type argument; raises ArgumentNullError without one.
const Ref<vm::DomainType>& TypeArgument(std::span<const Ref<vm::DomainType>> generics) {
    // None, two or more, and a single null type are refused alike. The returned reference points
    // into the caller's arguments and lives no longer than they do.
    if (generics.size() != 1 || !generics[0]) {
        throw lang::ArgumentNullError("Failed to call '" + kDecode + "': it takes one type argument.");
    }
    return generics[0];
}

Value DecodeHostType(const lang::ObjectRef&, std::span<const Value> args,
                     std::span<const Ref<vm::DomainType>> generics) {
    const Ref<vm::DomainType>& type = TypeArgument(generics);
    if (!type->IsHostType()) {
        throw lang::ArgumentError("Failed to call '" + kDecode + "': script type '" + type->FullName() +
                                  "' is decoded by the domain's own redirection, which this domain lacks.");
    }
    return Decode(type, args.empty() ? std::string_view() : args[0].Get<lang::Text>().View());
}

int DecodeRedirected(vm::Interpreter& in, int top, std::vector<lang::ObjectRef>&, const vm::Method& method,
                     bool) {
    const Ref<vm::DomainType>& type = TypeArgument(method.GenericArguments());
    // The local keeps the text alive while Decode reads its view. With top at 5 the text comes
    // from slot 4, the result replaces it there after the slot is freed, and 5 is returned.
    const lang::Text text = top >= 1 ? in.Read(top - 1).Get<lang::Text>() : lang::Text();
    Value result = Decode(type, text.View());
    in.Free(top - 1);
    in.Write(top - 1, result);
    return top;
}

}  // namespace

void RegisterJsonTypes(vm::HostReflection& r) {
    r.Register<JsonMapper>(JsonMapper::kFullName)
        .Custom("Decode", true, 1, {{"string"}}, {"object"}, &DecodeHostType)
        .Method(
            "Encode", +[](Value value) { return lang::Text(Encode(value)); });
}

void RegisterRedirections(const Ref<vm::Domain>& domain) {
    lang::ThrowIfNull(!domain, "domain");
    const vm::HostClass* cls = vm::HostReflection::Global().Find(JsonMapper::kFullName);
    if (!cls) {
        throw lang::InvalidOperationError("Failed to register the JSON redirections: '" +
                                          std::string(JsonMapper::kFullName) + "' is not registered.");
    }
    // The loop variable must stay a reference: the address of the registry's own entry is what the
    // redirection is filed under.
    for (const vm::HostMethodInfo& m : cls->Methods()) {
        if (m.name == "Decode" && m.genericParameterCount == 1) {
            domain->RegisterRedirection(&m, &DecodeRedirected);
        }
    }
}

}  // namespace gh::json
