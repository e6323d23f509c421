// The process-wide host class registry. Classes live in unique_ptrs that are never released, so pointers to
// them (and to their member infos) stay valid for the process. The built-in type words are classes without
// C++ types, derived from "object".
//
// The language library's interfaces are classes whose instance test is a dynamic_cast to the C++
// interface, so any host object that implements one (a script object's wrapper included) passes where it
// is declared. The generic iterator names the plain one as its base, so an object implementing both is
// classed as the generic one and reaches every iterator member.
#include "platform/vm/HostReflection.hpp"

#include <cmath>
#include <limits>

#include "platform/lang/AsyncMethod.hpp"
#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Task.hpp"
#include "platform/vm/Errors.hpp"

namespace gh::vm {

namespace detail {

// Accepts the integer kinds, char, and floating values that hold a whole number. The remaining
// kinds, bool and text among them, reach the default branch and raise InvalidCastError.
std::int64_t ToInt64(const lang::Value& v) {
    using K = lang::Value::Kind;
    switch (v.GetKind()) {
        case K::Int32:
            return v.Get<std::int32_t>();
        case K::UInt32:
            return v.Get<std::uint32_t>();
        case K::Int64:
            return v.Get<std::int64_t>();
        case K::Char:
            return v.Get<char16_t>();
        case K::UInt64:
            // The largest value that passes is 9223372036854775807; one more raises here, where
            // the plain cast would turn it into a negative number.
            if (v.Get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw lang::ArgumentError("Failed to convert " + std::to_string(v.Get<std::uint64_t>()) +
                                          ": it is outside the signed 64-bit range.");
            }
            return static_cast<std::int64_t>(v.Get<std::uint64_t>());
        case K::Double:
        case K::Float: {
            double d = ToDouble(v);
            // 3.0 passes and 3.5 fails the floor test. NaN fails it too, since it is unequal to
            // itself, and infinity fails the magnitude test. The bound 9.2e18 lies just under 2^63
            // (about 9.223e18), so the cast below cannot overflow, which would be undefined
            // behaviour.
            if (d != std::floor(d) || std::fabs(d) > 9.2e18) {
                throw lang::InvalidCastError("Failed to convert " + std::to_string(d) + " to an integer.");
            }
            return static_cast<std::int64_t>(d);
        }
        default:
            throw lang::InvalidCastError(std::string("Failed to convert a ") +
                                         lang::Value::KindName(v.GetKind()) + " to an integer.");
    }
}

// A uint64 returns directly because ToInt64 refuses its upper half. Everything else goes through
// the signed form, so -1 raises instead of wrapping to 18446744073709551615.
std::uint64_t ToUInt64(const lang::Value& v) {
    if (v.Is<std::uint64_t>()) {
        return v.Get<std::uint64_t>();
    }
    std::int64_t i = ToInt64(v);
    if (i < 0) {
        throw lang::ArgumentError("Failed to convert " + std::to_string(i) + ": it is negative.");
    }
    return static_cast<std::uint64_t>(i);
}

// A uint64 is converted here, since the detour through ToInt64 would reject values above the
// signed range. Integers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
double ToDouble(const lang::Value& v) {
    if (v.Is<double>()) {
        return v.Get<double>();
    }
    if (v.Is<float>()) {
        return v.Get<float>();
    }
    if (v.Is<std::uint64_t>()) {
        return static_cast<double>(v.Get<std::uint64_t>());
    }
    return static_cast<double>(ToInt64(v));
}

// Must run before an invoker indexes `args`, because a span's operator[] does no bounds check of
// its own.
void CheckArgCount(std::span<const lang::Value> args, std::size_t expected, const std::string& member) {
    if (args.size() != expected) {
        throw lang::ArgumentError("Failed to call '" + member + "': it takes " + std::to_string(expected) +
                                  " arguments, not " + std::to_string(args.size()) + ".");
    }
}

}  // namespace detail

// Scans in registration order, so the first of two equal names wins. The result points into
// `members_`; adding another member may move the elements, so take such pointers only once the
// class's builder calls are done.
const HostMemberInfo* HostClass::FindMember(std::string_view name) const {
    for (const HostMemberInfo& m : members_) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

HostReflection::HostReflection() {
    // The empty base name ends the walk in Depth, giving the root depth 0, and the constant test
    // makes it match whatever object is asked about.
    HostClass& root = Add("object", "", &typeid(lang::Object), [](const lang::Object&) { return true; });
    HostClassBuilder<lang::Object>(root)
        .Method("ToString", &lang::Object::ToString)
        .Method("GetHashCode", &lang::Object::GetHashCode)
        .Custom("Equals", false, 0, {{"object"}}, {"bool"},
                [](const lang::ObjectRef& self, std::span<const lang::Value> args, auto) {
                    // A Custom invoker receives the raw arguments, so it checks the count itself;
                    // invokers built by Method do this on their own.
                    detail::CheckArgCount(args, 1, "object.Equals");
                    return lang::Value(lang::ObjectEquals(self, args[0].Get<lang::ObjectRef>()));
                });
    // With no C++ type and no instance test, these words are found by name only: ClassOf skips
    // them and IsInstance answers false.
    for (const char* word : {"void", "bool", "int", "uint", "long", "ulong", "float", "double", "char",
                             "string", "byte[]", "script"}) {
        Add(word, "object", nullptr, nullptr);
    }
}

HostReflection& HostReflection::Global() {
    static HostReflection* registry = new HostReflection();  // never destroyed: pointers into it stay valid
    return *registry;
}

HostClass& HostReflection::Add(std::string fullName, std::string baseName, const std::type_info* cpp,
                               std::function<bool(const lang::Object&)> isInstance) {
    // The lock covers the registry's own containers. The builder later fills the returned class
    // without it, so finish registering a class before other threads read it.
    std::lock_guard lock(mutex_);
    // Checked before anything is stored, so a refused name leaves the registry as it was.
    if (byName_.count(fullName)) {
        throw lang::InvalidOperationError("Failed to register host class '" + fullName +
                                          "': the name is taken.");
    }
    auto c = std::make_unique<HostClass>();
    c->fullName_ = std::move(fullName);
    c->baseName_ = std::move(baseName);
    c->cpp_ = cpp;
    c->isInstance_ = std::move(isInstance);
    HostClass* p = c.get();
    classes_.push_back(std::move(c));
    // The key is read from the class because `fullName` was moved from above. The raw pointer
    // stays good when `classes_` grows, as only the unique_ptrs move.
    byName_.emplace(p->fullName_, p);
    if (cpp) {
        // emplace keeps an existing entry, so a C++ type registered under a second name is still
        // found by type as the first class.
        byType_.emplace(std::type_index(*cpp), p);
    }
    // A new class may fit an already cached type better, for instance one that had fallen back to
    // "object", so the answers are worked out again.
    classOfCache_.clear();
    return *p;
}

const HostClass* HostReflection::Find(std::string_view fullName) const {
    std::lock_guard lock(mutex_);
    auto it = byName_.find(std::string(fullName));
    return it == byName_.end() ? nullptr : it->second;
}

const HostClass* HostReflection::Find(const std::type_info& t) const {
    std::lock_guard lock(mutex_);
    auto it = byType_.find(std::type_index(t));
    return it == byType_.end() ? nullptr : it->second;
}

// Counts base links: "object" is 0, "Collections.IEnumerator" 1, "Collections.IEnumerator<object>"
// 2. An unregistered base still counts as one link and ends the walk. The caller holds `mutex_`,
// and base names must not form a cycle, or the loop would not end.
int HostReflection::Depth(const HostClass& c) const {
    int depth = 0;
    for (const HostClass* p = &c; p && !p->baseName_.empty(); ++depth) {
        auto it = byName_.find(p->baseName_);
        p = it == byName_.end() ? nullptr : it->second;
    }
    return depth;
}

// The answer is cached per dynamic type, so an instance test must depend on the object's type
// alone, never on its state. An exactly registered type wins without a scan.
const HostClass* HostReflection::ClassOf(const lang::Object& o) const {
    std::lock_guard lock(mutex_);
    std::type_index key(typeid(o));
    if (auto it = classOfCache_.find(key); it != classOfCache_.end()) {
        return it->second;
    }
    const HostClass* best = byName_.at("object");
    if (auto it = byType_.find(key); it != byType_.end()) {
        best = it->second;
    } else {
        for (const auto& c : classes_) {
            // The comparison is strict, so at equal depth the class registered earlier stays.
            // Names listed through Implements add no depth.
            if (c->cpp_ && c->isInstance_ && c->isInstance_(o) && Depth(*c) > Depth(*best)) {
                best = c.get();
            }
        }
    }
    classOfCache_.emplace(key, best);
    return best;
}

// A C++ type is looked up on each call, so its name changes from "object" to its own once it is
// registered. The static string lets the fallback be returned by reference; a word's reference
// lives only as long as `t`.
const std::string& HostReflection::NameOf(const HostTypeName& t) const {
    static const std::string object = "object";
    if (!t.cpp) {
        return t.word;
    }
    const HostClass* c = Find(*t.cpp);
    return c ? c->FullName() : object;
}

void RegisterLanguageTypes(HostReflection& r) {
    using lang::AsyncVoidMethodBuilder;
    using lang::IEnumerator;
    r.Register<IEnumerator>("Collections.IEnumerator")
        .Method("MoveNext", &IEnumerator::MoveNext)
        .Property("Current", &IEnumerator::Current)
        .Method("get_Current", &IEnumerator::Current)
        .Method("Reset", &IEnumerator::Reset);
    r.Register<lang::IDisposable>("Lang.IDisposable").Method("Dispose", &lang::IDisposable::Dispose);
    // Implements records just the interface's name, so Dispose is also registered as a member of
    // this class.
    r.Register<lang::IEnumeratorOfObject>("Collections.IEnumerator<object>", "Collections.IEnumerator")
        .Implements("Lang.IDisposable")
        .Method("Dispose", &lang::IEnumeratorOfObject::Dispose);

    r.Register<lang::IAsyncStateMachine>("Tasks.IAsyncStateMachine")
        .Method("MoveNext", &lang::IAsyncStateMachine::MoveNext)
        .Method("SetStateMachine", &lang::IAsyncStateMachine::SetStateMachine);
    r.Register<lang::Task<void>>("Tasks.Task")
        .Method("Delay", &lang::Task<void>::Delay)
        .Property("IsCompleted", &lang::Task<void>::IsCompleted)
        .Property("IsFaulted", &lang::Task<void>::IsFaulted)
        .Method("GetAwaiter", &lang::Task<void>::GetAwaiter);
    r.Register<lang::TaskAwaiter>("Tasks.TaskAwaiter")
        .Property("IsCompleted", &lang::TaskAwaiter::IsCompleted)
        .Method("GetResult", &lang::TaskAwaiter::GetResult);
    // A script's error arrives as its text (or an object, as the object's text) and fails the method as
    // a script error.
    auto setException = [](const lang::ObjectRef& self, std::span<const lang::Value> args, auto) {
        detail::CheckArgCount(args, 1, "Tasks.AsyncVoidMethodBuilder.SetException");
        // The cast gives null both for a missing instance and for an object of another type, so
        // both raise the error below.
        auto* builder = dynamic_cast<AsyncVoidMethodBuilder*>(self.get());
        if (!builder) {
            throw lang::NullReferenceError(
                "Failed to call 'Tasks.AsyncVoidMethodBuilder.SetException': the instance is missing.");
        }
        std::exception_ptr error;
        // A null argument passes an empty exception_ptr on to the builder.
        if (!args[0].IsNull()) {
            const lang::Text text = args[0].Is<lang::ObjectRef>() ? args[0].Get<lang::ObjectRef>()->ToString()
                                                                  : args[0].Get<lang::Text>();
            // Only the text is at hand here, so the traceback and chunk name stay empty.
            error = std::make_exception_ptr(ScriptError(text.Str(), "", ""));
        }
        builder->SetException(std::move(error));
        return lang::Value();
    };
    r.Register<AsyncVoidMethodBuilder>("Tasks.AsyncVoidMethodBuilder")
        .Method("Create", &AsyncVoidMethodBuilder::Create)
        .Method("Start", &AsyncVoidMethodBuilder::Start)
        .Method("AwaitOnCompleted", &AsyncVoidMethodBuilder::AwaitOnCompleted)
        .Method("SetResult", &AsyncVoidMethodBuilder::SetResult)
        .Custom("SetException", false, 0, {{"object"}}, {"void"}, setException)
        .Method("SetStateMachine", &AsyncVoidMethodBuilder::SetStateMachine);
}

}  // namespace gh::vm
