/*
 * Backs the platform/vm tests with a set of host classes that scripts can import and with helpers
 * that turn a fixture source file into a loaded domain. A fixture is read as text, compiled, then
 * loaded into a new domain under one chunk name. The host classes go into the global reflection
 * registry, and what scripts do to them lands in static members, so that state outlives a single
 * domain and carries over between tests unless a test clears it.
 */
#include "tests/platform/vm/VmFixture.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/vm/detail/DomainState.hpp"

namespace gh::vm::test {

std::int32_t Counter::limit = 10;
Ref<Domain> Holder::held;
std::vector<lang::Delegate<void(lang::Text)>> Events::listeners;
lang::MulticastDelegate Events::lowMemory;
std::string Events::calls;

lang::Delegate<std::int32_t(std::int32_t, lang::Text)> Events::Scored() {
    using Scoring = lang::Delegate<std::int32_t(std::int32_t, lang::Text)>;
    // Logs to calls before it can throw, so the log shows this target was entered even when
    // "missing" makes it fail.
    const Scoring first = [](std::int32_t n, lang::Text s) {
        calls += " first " + std::to_string(n) + " " + s.Str();
        if (s == lang::Text("missing")) {
            throw lang::KeyNotFoundError("Failed to find 'missing': it is no key.");
        }
        return -1;
    };
    // For n = 3 and "ab" this gives 3 * 10 + 2 = 32 while first gives -1, so the value received
    // tells which target supplied it.
    const Scoring second = [](std::int32_t n, lang::Text s) {
        calls += " second " + std::to_string(n) + " " + s.Str();
        return n * 10 + static_cast<std::int32_t>(s.Str().size());
    };
    return first + second;
}

// Combines the listeners held at the time of the call, in list order; with none, the result is a
// default-constructed delegate.
lang::Delegate<void(lang::Text)> Events::Heard() {
    lang::Delegate<void(lang::Text)> all;
    for (const auto& d : listeners) {
        all += d;
    }
    return all;
}

// Every call returns the same instance, so a change to its value is seen by later callers.
Ref<Counter> Counter::Shared() {
    static Ref<Counter> shared = std::make_shared<Counter>(7);
    return shared;
}

std::string ReadFixture(const std::string& file) {
    std::ifstream in(std::string(GH_VM_FIXTURES) + "/" + file, std::ios::binary);
    // A file that can't be opened records a test failure but does not stop here: the caller gets
    // an empty string.
    EXPECT_TRUE(in) << file;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

lang::Bytes CompileFixture(const std::string& file, const std::string& chunkName) {
    return CompileAssembly(ReadFixture(file), chunkName);
}

// The pointer is borrowed from the domain and must not be used after the domain is dropped, since
// its state is then closed.
lua_State* LuaStateOf(Domain& d) {
    return detail::StateOf(d).L;
}

Ref<Domain> LoadFixture(const std::string& file, const std::string& chunkName) {
    Ref<Domain> d = Domain::Create();
    d->LoadChunk(CompileFixture(file, chunkName), chunkName);
    return d;
}

void RegisterTestClasses() {
    static std::once_flag once;
    // The registry is shared by the whole process, so repeated calls from different tests must
    // register only once.
    std::call_once(once, [] {
        HostReflection& r = HostReflection::Global();
        r.Register<Counter>("Test.Counter")
            .Constructor<>()
            .Constructor<std::int32_t>()
            .Method("Add", &Counter::Add)
            .Method("Describe", &Counter::DescribeInt)
            .Method("Describe", &Counter::DescribeText)
            .Method("Describe", &Counter::DescribeObject)
            .Method("Throw", &Counter::Throw)
            .Method("Shared", &Counter::Shared)
            .Method("Twice", &Counter::Twice)
            .Method("ValueOf", &Counter::ValueOf)
            .Custom(
                "NameOf", true, 1, {}, {"string"},
                [](const lang::ObjectRef&, std::span<const lang::Value>, std::span<const Ref<DomainType>> g) {
                    return lang::Value(lang::Text(g[0]->FullName()));
                })
            .Field("value", &Counter::value)
            .Property("Value", &Counter::Value, &Counter::SetValue)
            .StaticField("Limit", &Counter::limit);
        r.Register<SpecialCounter>("Test.SpecialCounter", "Test.Counter").Constructor<>();
        r.Register<Holder>("Test.Holder").Method("Drop", &Holder::Drop);
        r.Register<Events>("Test.Events")
            .Method("Listen", &Events::Listen)
            .Method("Apply", &Events::Apply)
            .Method("Scored", &Events::Scored)
            .Method("Heard", &Events::Heard)
            .Custom("OnLowMemory", true, 0, {{"Test.LowMemoryCallback"}}, {"void"},
                    [](const lang::ObjectRef&, std::span<const lang::Value> args, auto) {
                        // Replaces the delegate stored earlier instead of adding to it.
                        Events::lowMemory =
                            lang::MulticastDelegate::FromObject(args[0].Get<lang::ObjectRef>());
                        return lang::Value();
                    });
    });
}

}  // namespace gh::vm::test
