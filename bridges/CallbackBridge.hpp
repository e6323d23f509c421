// CallbackBridge: a process-wide registry in which scripts file callbacks under names of their own and fire
// them by name, so one piece of script code reaches another without holding a reference to it. There are
// four kinds of callback, by what firing passes: nothing, a text, an object or a CallbackBridgeStruct
// record. Each kind has a table of its own, so one name can stand for four unrelated handler lists.
//
// Tables map a name (compared byte by byte, case-sensitive; the empty text is an ordinary name) to a
// multicast delegate. An entry may hold the null delegate: the name is present without a handler. The
// registry keeps its handlers, and through them their targets (script delegates keep their domain), until
// they are unregistered; nothing in the host empties `Ins`.
//
// Hazards: a handler may register or unregister during a firing; the firing goes on with the list stored
// when it began. A handler's exception stops the rest of the firing and leaves Excute as it was thrown;
// the tables stay as they were. No lock: one thread at a time (a script on a worker thread must not call it
// while another thread does).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/lang/Delegate.hpp"
#include "platform/lang/Text.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::bridges {

// The record that the record kind passes: a value record (copied whenever it crosses between host and
// script, and per handler by a firing). A record made without values holds 0, 0.0, null and null; what
// the fields carry is agreed between the scripts that fire and those that listen.
struct CallbackBridgeStruct final : lang::Object {
    static constexpr std::string_view kTypeName = "CallbackBridgeStruct";

    std::int32_t intValue = 0;
    float floatValue = 0.0f;
    lang::Text stringValue;
    lang::ObjectRef objectValue;
};

}  // namespace gh::bridges

// The record travels in delegates by value: each member invoked unboxes a copy of its own, so a handler
// that changes its record changes neither the caller's nor the next handler's.
template <>
struct gh::lang::TypeOf<gh::bridges::CallbackBridgeStruct> {
    static constexpr std::string_view kName = gh::bridges::CallbackBridgeStruct::kTypeName;
};
template <>
struct gh::lang::detail::Marshal<gh::bridges::CallbackBridgeStruct> {
    using Record = gh::bridges::CallbackBridgeStruct;
    static Value Box(const Record& v) { return Value(std::make_shared<Record>(v)); }
    // Null (a script's nil) gives the defaults; any value that is not a record raises InvalidCastError.
    static Record Unbox(const Value& v) {
        Ref<Record> r = v.GetObject<Record>();
        return r ? Record(*r) : Record();
    }
};

namespace gh::bridges {

class CallbackBridge final : public lang::Object {
  public:
    static constexpr std::string_view kTypeName = "CallbackBridge";

    using Action = lang::Delegate<void()>;                            // "void()"
    using TextAction = lang::Delegate<void(lang::Text)>;              // "void(string)"
    using ObjectAction = lang::Delegate<void(lang::ObjectRef)>;       // "void(object)"
    using RecordAction = lang::Delegate<void(CallbackBridgeStruct)>;  // "void(CallbackBridgeStruct)"

    // The process-wide registry, made during static initialization and never replaced (so no other static
    // initializer may use it).
    static const lang::Ref<CallbackBridge> Ins;

    // A registry with four empty tables of its own; it shares nothing with Ins.
    CallbackBridge() = default;

    // Files `action` under `name`: a new name gets an entry holding `action` alone (a null action makes
    // an entry without a handler); a present one gets its list without the last run of `action`, with
    // `action` appended, so a handler registered again moves to the end and is still called once per
    // firing. A null action leaves a present list as it is. Raises ArgumentNullError for a null name,
    // changing nothing.
    void Register(const lang::Text& name, const Action& action);
    void Register(const lang::Text& name, const TextAction& action);
    void Register(const lang::Text& name, const ObjectAction& action);
    void Register(const lang::Text& name, const RecordAction& action);

    // Takes the last unbroken run of `action` out of the list under `name`; removes the entry when no
    // handler is left (also when it had none). A name not registered, and an action absent from the list
    // or null, leave the table as it is. Raises ArgumentNullError for a null name, changing nothing.
    void Unregister(const lang::Text& name, const Action& action);
    void Unregister(const lang::Text& name, const TextAction& action);
    void Unregister(const lang::Text& name, const ObjectAction& action);
    void Unregister(const lang::Text& name, const RecordAction& action);

    // Calls the handlers stored under `name` when the call begins, in order, on the calling thread, each
    // with the argument (the record kind: each with a copy of `data` of its own). A name not registered,
    // or without a handler, does nothing. A handler's exception propagates unchanged and the later ones
    // are not called; the tables stay as they are. Raises ArgumentNullError for a null name.
    void Excute(const lang::Text& name);
    void Excute(const lang::Text& name, const lang::Text& str);
    void Excute(const lang::Text& name, const lang::ObjectRef& obj);
    void Excute(const lang::Text& name, const CallbackBridgeStruct& data);

    // Empties the argument-less, the text and the object tables, in this order. Record entries stay.
    void Clear();

  private:
    template <class D>
    using Table = std::unordered_map<lang::Text, D>;

    Table<Action> dicAction;
    Table<TextAction> dicActionStr;
    Table<ObjectAction> dicActionObj;
    Table<RecordAction> dicActionStruct;
};

// Registers "CallbackBridgeStruct" (a value record with its four fields) and "CallbackBridge" (the
// read-only static Ins, Register, Unregister, Excute and Clear) with `r`. A script's call takes the first
// overload that accepts its arguments, and a function (or nil) fits every delegate kind, so Register and
// Unregister from a script always reach the argument-less table (whose shape needs no registration); the
// other tables are filled by the host. Excute(name, x) reaches the text kind for a string or nil, the
// record kind for a record, and the object kind for any other object (a number or a flag there raises
// InvalidCastError). Raises InvalidOperationError when a name is taken already.
void RegisterCallbackBridge(vm::HostReflection& r);

}  // namespace gh::bridges
