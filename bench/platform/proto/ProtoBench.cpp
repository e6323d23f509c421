// The serializer on a 20-field script message against the floor that any serializer over script objects
// pays: the same 20 fields read (serialize) or written (deserialize) once each through
// ScriptObject::GetField / SetField. Each pair runs in alternating batches (FastestCalls::TimePaired),
// each side's fastest batch compared. A third pair compares a pooled deserialize (the create hook hands
// out one kept object) with a not-pooled one (a new object per read). The ratios are printed at the end;
// the exit status is 1 when serialize or the pooled deserialize passes kLimit times its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "platform/proto/Serializer.hpp"
#include "platform/vm/Domain.hpp"

namespace {

using gh::lang::Ref;
using gh::lang::Value;
namespace proto = gh::proto;
namespace vm = gh::vm;

// Runs a Lua chunk that defines and fills one message, encodes that message once, and lets three
// paired benchmarks work on the result. The encoded bytes feed both deserialize pairs, and the
// field values read at set-up feed the SetField floor, so both sides of a pair handle the same
// data. The create hook is state shared by the whole process: a benchmark installs it before its
// timing and removes it afterwards. Timings reach main only through the label strings, which Ratio
// looks up after the run.
constexpr double kLimit = 1.5;
constexpr std::size_t kBatch = 200;

// Each of the 20 fields gets a value other than its declared default, so none could be left out as
// a default. The values also vary the encoded size: in the protobuf wire format -2 as int32 takes
// a ten-byte varint, while -300 as sint32 is zigzagged to 599 and takes two bytes. u1 at
// 4000000000 needs the full unsigned 32-bit range, and l1 needs more than 32 bits.
constexpr const char* kMessage = R"(
class "Bench.Message" { fields = {
    i1 = { "int", 0, proto = { 1, "int32" } },   i2 = { "int", 0, proto = { 2, "int32" } },
    i3 = { "int", 0, proto = { 3, "sint32" } },  i4 = { "int", 0, proto = { 4, "int32" } },
    i5 = { "int", 0, proto = { 5, "int32" } },   i6 = { "int", 0, proto = { 6, "sfixed32" } },
    l1 = { "long", 0, proto = { 7, "int64" } },  l2 = { "long", 0, proto = { 8, "sint64" } },
    l3 = { "long", 0, proto = { 9, "int64" } },  u1 = { "uint", 0, proto = { 10, "uint32" } },
    u2 = { "ulong", 0, proto = { 11, "uint64" } }, d1 = { "double", 0, proto = { 12, "double" } },
    d2 = { "double", 0, proto = { 13, "double" } }, f1 = { "float", 0, proto = { 14, "float" } },
    b1 = { "bool", false, proto = { 15, "bool" } }, b2 = { "bool", false, proto = { 16, "bool" } },
    e1 = { "int", 0, proto = { 17, "enum" } },   s1 = { "string", "", proto = { 18, "string" } },
    s2 = { "string", "", proto = { 19, "string" } }, s3 = { "string", "", proto = { 20, "string" } },
} }
local m = (import "Bench.Message")()
m.i1 = 1; m.i2 = -2; m.i3 = -300; m.i4 = 40000; m.i5 = 5; m.i6 = -6
m.l1 = 70000000000; m.l2 = -8; m.l3 = 9; m.u1 = 4000000000; m.u2 = 11
m.d1 = 1.25; m.d2 = -2.5; m.f1 = 0.5; m.b1 = true; m.b2 = true; m.e1 = 3
m.s1 = "first text"; m.s2 = "second"; m.s3 = "a third, longer text of the message"
return m
)";

// The order matters: Setup fills values by walking this array, and the SetField loop pairs the two
// by index. A field added to the message belongs here too, or the floor does less work than the
// serializer.
const char* const kFields[] = {"i1", "i2", "i3", "i4", "i5", "i6", "l1", "l2", "l3", "u1",
                               "u2", "d1", "d2", "f1", "b1", "b2", "e1", "s1", "s2", "s3"};

struct Setup {
    // The steps depend on each other: the message comes from running the chunk in the domain, its
    // script type selects the MessageType, and the bytes and values are taken from the filled
    // message. The target is a second instance, so deserializing never writes into the object
    // being serialized.
    Setup() {
        proto::RegisterProtoTypes();
        domain = vm::Domain::Create();
        message = domain->RunSource(kMessage, "bench.lua").GetObject<vm::ScriptObject>();
        type = proto::MessageRegistry::For(message->Type());
        proto::Serializer::Write(message, bytes);
        for (const char* f : kFields) {
            values.push_back(message->GetField(f));
        }
        target = domain->Instantiate(message->Type());
    }
    // Declared first and therefore destroyed last, after the members below have dropped their
    // references to script objects and types.
    Ref<vm::Domain> domain;
    Ref<vm::ScriptObject> message, target;
    Ref<proto::MessageType> type;
    std::vector<std::uint8_t> bytes;
    std::vector<Value> values;
};

// Built on first use, which may fall inside a timed batch; since the fastest batch counts, one
// slow batch does not move the result.
Setup& S() {
    static Setup setup;
    return setup;
}

void SerializeVsGetFields(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    gh::bench::FastestCalls::TimePaired(
        state, kBatch, "Serialize",
        [&] {
            // The vector outlives the call and clear() keeps its capacity, so later writes can
            // reuse the storage instead of growing it again.
            out.clear();
            proto::Serializer::Write(S().message, out);
            benchmark::DoNotOptimize(out.data());
        },
        "GetField x20",
        [&] {
            for (const char* f : kFields) {
                Value v = S().message->GetField(f);
                benchmark::DoNotOptimize(v);
            }
        });
}

void PooledDeserializeVsSetFields(benchmark::State& state) {
    // The hook ignores the type name and returns the same object each time, so creating an object
    // is not part of this measurement.
    proto::Serializer::SetCreateInstanceHook([](const gh::lang::Text&) { return S().target; });
    gh::bench::FastestCalls::TimePaired(
        state, kBatch, "Deserialize pooled",
        [&] { benchmark::DoNotOptimize(proto::Serializer::Read(S().type, S().bytes).get()); }, "SetField x20",
        [&] {
            // Index i joins a name to its value: i = 2 writes values[2], which is -300, to "i3".
            for (std::size_t i = 0; i < S().values.size(); ++i) {
                S().target->SetField(kFields[i], S().values[i]);
            }
        });
    proto::Serializer::SetCreateInstanceHook({});
}

void NotPooledVsPooledDeserialize(benchmark::State& state) {
    const Ref<vm::ScriptObject> kept = S().target;
    const Ref<vm::ScriptType> type = S().message->Type();
    bool pooled = false;
    // One hook serves both sides, so the cost of calling it is in both timings and the difference
    // left is Instantiate. The batches alternate, which is why each side sets the flag again on
    // every call.
    proto::Serializer::SetCreateInstanceHook([&](const gh::lang::Text&) -> gh::lang::ObjectRef {
        return pooled ? kept : S().domain->Instantiate(type);
    });
    gh::bench::FastestCalls::TimePaired(
        state, kBatch, "Deserialize not pooled",
        [&] {
            pooled = false;
            benchmark::DoNotOptimize(proto::Serializer::Read(S().type, S().bytes).get());
        },
        "Deserialize pooled (hook)",
        [&] {
            pooled = true;
            benchmark::DoNotOptimize(proto::Serializer::Read(S().type, S().bytes).get());
        });
    // The hook captures locals by reference and must be gone before this function returns.
    proto::Serializer::SetCreateInstanceHook({});
}

// Gives 0 when either label has no timing, for instance because a filter skipped the benchmark. A
// misspelled label has the same effect, and 0 passes the limit check.
double Ratio(const char* a, const char* b) {
    const auto x = gh::bench::FastestCalls::Of(a), y = gh::bench::FastestCalls::Of(b);
    return x && y ? *x / *y : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("SerializeVsGetFields", SerializeVsGetFields)->UseManualTime();
    benchmark::RegisterBenchmark("PooledDeserializeVsSetFields", PooledDeserializeVsSetFields)
        ->UseManualTime();
    benchmark::RegisterBenchmark("NotPooledVsPooledDeserialize", NotPooledVsPooledDeserialize)
        ->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 5, 0.05)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double serialize = Ratio("Serialize", "GetField x20");
    const double deserialize = Ratio("Deserialize pooled", "SetField x20");
    const double pooling = Ratio("Deserialize not pooled", "Deserialize pooled (hook)");
    std::printf("serialize / 20 x GetField: %.2f (limit %.1f)\n", serialize, kLimit);
    std::printf("deserialize into the pooled object / 20 x SetField: %.2f (limit %.1f)\n", deserialize,
                kLimit);
    std::printf("not pooled / pooled deserialize: %.2f\n", pooling);
    // The comparison is strict and uses the unrounded ratios: exactly 1.5 passes, while 1.503
    // prints as 1.50 and still returns 1. The pooling ratio has no influence on the status.
    return serialize > kLimit || deserialize > kLimit ? 1 : 0;
}
