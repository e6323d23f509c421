/*
 * Prepares what each mapper test runs on: the host types go into a global registry once per
 * process, then every call builds a fresh domain, loads types.lua into it and adds the
 * redirections only when asked.
 */
#include "tests/platform/json/JsonFixture.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/json/JsonMapper.hpp"
#include "platform/vm/Collections.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::json::test {

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        vm::HostReflection& r = vm::HostReflection::Global();
        vm::RegisterCollectionTypes();
        RegisterJsonTypes(r);
        r.Register<Point>("JsonTest.Point")
            .Constructor<>()
            .Field("x", &Point::x)
            .Field("y", &Point::y)
            .Property("label", &Point::Label, &Point::SetLabel)
            .Property("sum", &Point::Sum);
        // No constructor is declared here; the decoding case that expects a refusal for this class
        // depends on that.
        r.Register<Sealed>("JsonTest.Sealed").Field("v", &Sealed::v);
    });
}

Ref<vm::Domain> FixtureDomain(bool redirected) {
    RegisterTypes();
    std::ifstream in(GH_JSON_FIXTURES "/types.lua");
    std::stringstream source;
    source << in.rdbuf();
    Ref<vm::Domain> d = vm::Domain::Create();
    d->LoadChunk(lang::Bytes::From(source.str()), "types.lua");
    if (redirected) {
        RegisterRedirections(d);
    }
    return d;
}

}  // namespace gh::json::test
