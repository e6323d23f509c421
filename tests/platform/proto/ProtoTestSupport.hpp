// Shared by the serializer tests: the fixture domain (fixture.lua, the script form of fixture.proto),
// hex texts for bytes, and the hooks emptied around every test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/proto/Serializer.hpp"
#include "platform/vm/Domain.hpp"

namespace gh::proto::test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A new domain with the serializer's script classes and the fixture messages.
inline Ref<vm::Domain> FixtureDomain(const std::string& source = ReadFile(GH_PROTO_FIXTURES "/fixture.lua")) {
    RegisterProtoTypes();
    Ref<vm::Domain> d = vm::Domain::Create();
    d->RunSource(source, "fixture.lua");
    d->RunSource(
        "local C = class 'Test.Checks' {}\n"
        "C.static.Run = function(o, code) assert(load('local o = ...\\n' .. code, 'check'))(o) end",
        "checks");
    return d;
}

// A fixture domain per test; the hooks are empty before and after each.
class ProtoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Serializer::SetCreateInstanceHook({});
        Serializer::SetRealTypeHook({});
        domain_ = FixtureDomain();
    }
    void TearDown() override {
        Serializer::SetCreateInstanceHook({});
        Serializer::SetRealTypeHook({});
        EXPECT_EQ(domain_->StackDepth(), 0);
        domain_->Close();  // lists of messages are host objects holding script objects: a cycle
    }
    // The object that Lua `body` returns, run in the fixture domain with `Scalars`, `Child`, `Node`,
    // `List(element)` and `bytes` at hand.
    Ref<vm::ScriptObject> Make(const std::string& body) {
        const std::string prelude =
            "local Scalars, Child, Node = import 'Fixture.Scalars', import 'Fixture.Child', import "
            "'Fixture.Node'\nlocal function List(e) return (import('Collections.List<' .. e .. '>'))() end\n";
        return domain_->RunSource(prelude + body, "make").GetObject<vm::ScriptObject>();
    }
    Ref<MessageType> Type(const std::string& name) {
        return MessageRegistry::For(domain_->FindScriptType(name));
    }
    std::vector<std::uint8_t> Bytes(const Ref<vm::ScriptObject>& o) {
        std::vector<std::uint8_t> out;
        Serializer::Write(o, out);
        return out;
    }
    // Runs the Lua statements `check` with the object as `o`; they must not raise.
    void Check(const Ref<vm::ScriptObject>& o, const std::string& check) {
        const lang::Value args[] = {lang::Value(o), lang::Value(lang::Text(check))};
        EXPECT_NO_THROW(domain_->Invoke("Test.Checks", "Run", {}, args)) << check;
    }

    Ref<vm::Domain> domain_;
};

}  // namespace gh::proto::test
