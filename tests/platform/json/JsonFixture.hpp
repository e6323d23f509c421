// The mapper tests' fixture: a domain holding fixtures/types.lua, with the mapper's class and the test
// host classes registered, and a stack-balance check after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/vm/Domain.hpp"

namespace gh::json::test {

using lang::Ref;

// JsonTest.Point: fields, a read-write property and a read-only one, a parameterless constructor.
struct Point : lang::Object {
    std::int32_t x = 0;
    std::int32_t y = 0;
    lang::Text label;
    lang::Text Label() const { return label; }
    void SetLabel(lang::Text l) { label = std::move(l); }
    std::int32_t Sum() const { return x + y; }
};

// JsonTest.Sealed: a host class without a constructor that scripts can call.
struct Sealed : lang::Object {
    std::int32_t v = 0;
};

// Registers the collections, Json.JsonMapper and the test classes once.
void RegisterTypes();

// A new domain with fixtures/types.lua loaded; `redirected`: with the mapper's redirections.
Ref<vm::Domain> FixtureDomain(bool redirected = true);

class JsonFixture : public ::testing::Test {
  protected:
    void SetUp() override { domain = FixtureDomain(); }
    void TearDown() override {
        if (domain) {
            EXPECT_EQ(domain->StackDepth(), 0) << "Lua stack left unbalanced";
        }
    }
    Ref<vm::DomainType> Type(const std::string& name) {
        Ref<vm::DomainType> t = domain->FindType(name);
        EXPECT_TRUE(t) << name;
        return t;
    }
    Ref<vm::Domain> domain;
};

}  // namespace gh::json::test
