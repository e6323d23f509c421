// The four tables share one set of operations over a table of typed delegates. Every operation checks the
// name before it touches a table, so a refused call changes nothing. A firing copies the stored delegate
// (sharing its immutable list) before it calls anything: a handler may replace or erase the entry.
#include "bridges/CallbackBridge.hpp"

#include <string>

#include "platform/lang/Error.hpp"

namespace gh::bridges {

const lang::Ref<CallbackBridge> CallbackBridge::Ins = std::make_shared<CallbackBridge>();

namespace {

template <class D>
using Table = std::unordered_map<lang::Text, D>;

void CheckName(const lang::Text& name, const char* operation) {
    if (name.IsNull()) {
        throw lang::ArgumentNullError(std::string("Failed to ") + operation +
                                      " callback 'name': the name is null.");
    }
}

template <class D>
void RegisterIn(Table<D>& table, const lang::Text& name, const D& action) {
    CheckName(name, "register");
    auto it = table.find(name);
    if (it == table.end()) {
        table.emplace(name, action);
        return;
    }
    it->second = (it->second - action) + action;
}

template <class D>
void UnregisterFrom(Table<D>& table, const lang::Text& name, const D& action) {
    CheckName(name, "unregister");
    auto it = table.find(name);
    if (it == table.end()) {
        return;
    }
    D rest = it->second - action;
    if (rest.IsNull()) {
        table.erase(it);
    } else {
        it->second = std::move(rest);
    }
}

template <class D, class... A>
void Fire(const Table<D>& table, const lang::Text& name, const A&... args) {
    CheckName(name, "fire");
    auto it = table.find(name);
    if (it == table.end() || it->second.IsNull()) {
        return;
    }
    const D handlers = it->second;
    handlers.Invoke(args...);
}

}  // namespace

void CallbackBridge::Register(const lang::Text& name, const Action& action) {
    RegisterIn(dicAction, name, action);
}
void CallbackBridge::Register(const lang::Text& name, const TextAction& action) {
    RegisterIn(dicActionStr, name, action);
}
void CallbackBridge::Register(const lang::Text& name, const ObjectAction& action) {
    RegisterIn(dicActionObj, name, action);
}
void CallbackBridge::Register(const lang::Text& name, const RecordAction& action) {
    RegisterIn(dicActionStruct, name, action);
}

void CallbackBridge::Unregister(const lang::Text& name, const Action& action) {
    UnregisterFrom(dicAction, name, action);
}
void CallbackBridge::Unregister(const lang::Text& name, const TextAction& action) {
    UnregisterFrom(dicActionStr, name, action);
}
void CallbackBridge::Unregister(const lang::Text& name, const ObjectAction& action) {
    UnregisterFrom(dicActionObj, name, action);
}
void CallbackBridge::Unregister(const lang::Text& name, const RecordAction& action) {
    UnregisterFrom(dicActionStruct, name, action);
}

void CallbackBridge::Excute(const lang::Text& name) {
    Fire(dicAction, name);
}
void CallbackBridge::Excute(const lang::Text& name, const lang::Text& str) {
    Fire(dicActionStr, name, str);
}
void CallbackBridge::Excute(const lang::Text& name, const lang::ObjectRef& obj) {
    Fire(dicActionObj, name, obj);
}
void CallbackBridge::Excute(const lang::Text& name, const CallbackBridgeStruct& data) {
    Fire(dicActionStruct, name, data);
}

void CallbackBridge::Clear() {
    dicAction.clear();
    dicActionStr.clear();
    dicActionObj.clear();
}

namespace {

template <class... A>
using Member = void (CallbackBridge::*)(A...);

// Excute over a record, for scripts: the vm has made the argument a copy of the script's record (nil: a
// record holding the defaults).
lang::Value ExcuteRecord(const lang::ObjectRef& self, std::span<const lang::Value> args,
                         std::span<const lang::Ref<vm::DomainType>>) {
    vm::detail::CheckArgCount(args, 2, "CallbackBridge.Excute");
    auto* bridge = dynamic_cast<CallbackBridge*>(self.get());
    if (!bridge) {
        throw lang::NullReferenceError("Failed to call 'CallbackBridge.Excute': the instance is null.");
    }
    lang::Ref<CallbackBridgeStruct> data = args[1].GetObject<CallbackBridgeStruct>();
    bridge->Excute(args[0].Get<lang::Text>(), data ? *data : CallbackBridgeStruct());
    return {};
}

}  // namespace

void RegisterCallbackBridge(vm::HostReflection& r) {
    using B = CallbackBridge;
    using S = CallbackBridgeStruct;
    r.Register<S>(std::string(S::kTypeName))
        .ValueRecord()
        .Field("intValue", &S::intValue)
        .Field("floatValue", &S::floatValue)
        .Field("stringValue", &S::stringValue)
        .Field("objectValue", &S::objectValue);
    // Overload order is what a script's call reaches (see the header): the argument-less kind first for
    // handlers; for firing, text before record before object, since "object" accepts everything.
    const vm::HostTypeName record{"", &typeid(S)};
    r.Register<B>(std::string(B::kTypeName))
        .StaticField("Ins", &B::Ins)
        .Method("Register", Member<const lang::Text&, const B::Action&>(&B::Register))
        .Method("Register", Member<const lang::Text&, const B::TextAction&>(&B::Register))
        .Method("Register", Member<const lang::Text&, const B::RecordAction&>(&B::Register))
        .Method("Register", Member<const lang::Text&, const B::ObjectAction&>(&B::Register))
        .Method("Unregister", Member<const lang::Text&, const B::Action&>(&B::Unregister))
        .Method("Unregister", Member<const lang::Text&, const B::TextAction&>(&B::Unregister))
        .Method("Unregister", Member<const lang::Text&, const B::RecordAction&>(&B::Unregister))
        .Method("Unregister", Member<const lang::Text&, const B::ObjectAction&>(&B::Unregister))
        .Method("Excute", Member<const lang::Text&>(&B::Excute))
        .Method("Excute", Member<const lang::Text&, const lang::Text&>(&B::Excute))
        .Custom("Excute", false, 0, {{"string"}, record}, {"void"}, ExcuteRecord)
        .Method("Excute", Member<const lang::Text&, const lang::ObjectRef&>(&B::Excute))
        .Method("Clear", &B::Clear);
}

}  // namespace gh::bridges
