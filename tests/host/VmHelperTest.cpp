/*
 * Runs small Lua class scripts through VmInitializer and VmHelper and checks how types, methods
 * and sub-types are found and called, and how disposal behaves. Apart from the cases that build a
 * domain directly, a test signs a script, initializes from it and picks up the helper from the
 * static VmHelper::Ins. That pointer is shared by the whole process, so the fixture clears it
 * after each test. Static calls leave their traces in a log string inside the script, which the
 * tests read back to see which functions ran and in what order.
 */
#include "host/shared/VmHelper.hpp"

#include <gtest/gtest.h>

#include "host/VmInitializer.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Errors.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::host {
namespace {

using lang::Text;
using lang::Value;

// Count is assigned twice on purpose: the second, typed assignment adds an overload beside the
// parameterless one instead of replacing it. B and E derive from A directly, while C does so only
// through B, which is what the sub-type test relies on.
constexpr std::string_view kStarter = R"lua(
local Entry = class "Starter.Entry" {}
Entry.static.Enter = function() Entry.log = (Entry.log or "") .. "Enter;" end
Entry.static.Count = function() Entry.log = (Entry.log or "") .. "Count;" end
Entry.static.Count = sig({ "int" }, function(n) Entry.log = (Entry.log or "") .. "Count" .. n .. ";" end)
Entry.static.OnApplicationFocus = sig({ "bool" }, function(f) Entry.log = (Entry.log or "") .. tostring(f) .. ";" end)
Entry.static.Log = sig({}, "string", function() return Entry.log or "" end)
local A = class "Starter.A" {}
local B = class("Starter.B", A) {}
local C = class("Starter.C", B) {}
local E = class("Starter.E", A) {}
)lua";

// Loads `source` through a fresh initializer under namespace `ns`.
std::unique_ptr<VmInitializer> Load(std::string_view source, Text ns = "Starter") {
    // Initialize also points VmHelper::Ins at the new helper, so a later Load replaces the one an
    // earlier Load installed.
    auto init = std::make_unique<VmInitializer>();
    init->Initialize(testkit::SignedImage(source), std::move(ns));
    return init;
}

std::string Log(VmHelper& helper) {
    return helper.CallStaticWithoutParams("Starter.Entry", "Log").Get<Text>().Str();
}

class VmHelperTest : public ::testing::Test {
  protected:
    // Ins is static and would otherwise carry one test's helper into the next.
    void TearDown() override { VmHelper::Ins.reset(); }
};

// The namespace is put in front once per call, even before an already qualified name.
TEST_F(VmHelperTest, FullNameQualifiesWithTheNamespace) {
    struct Case {
        Text ns, name, expected;
    };
    // A null name still gets the prefix and dot, giving "N.", whereas an empty or null namespace
    // adds no dot at all.
    const Case cases[] = {
        {"N", "Entry", "N.Entry"}, {"N", "N.Entry", "N.N.Entry"}, {"N", Text(), "N."},
        {"", "Entry", "Entry"},    {Text(), "Entry", "Entry"},    {Text(), Text(), Text()},
    };
    auto domain = vm::Domain::Create();
    for (const auto& c : cases) {
        auto helper = VmHelper::Create(domain, c.ns);
        EXPECT_EQ(helper->FullName(c.name), c.expected) << c.ns << " + " << c.name;
    }
}

// Type lookup qualifies; instantiation takes the name as passed.
TEST_F(VmHelperTest, LookupQualifiesButInstantiateDoesNot) {
    auto init = Load(kStarter);
    auto& helper = *VmHelper::Ins;
    auto entry = helper.GetIType("Entry");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FullName(), "Starter.Entry");
    EXPECT_EQ(helper.GetType("Entry"), entry->NativeView());
    // The namespace is stripped again here, so "Starter.Entry" comes back as "Entry"; a null type
    // gives empty text instead of throwing.
    EXPECT_EQ(helper.GetTypeName(entry), Text("Entry"));
    EXPECT_EQ(helper.GetTypeName(nullptr), Text(""));
    EXPECT_FALSE(helper.GetIType("Missing"));
    // No type is called plain "Entry", so the unqualified name yields a null result. A null type
    // reference, by contrast, throws.
    EXPECT_FALSE(helper.Instantiate(Text("Entry")));
    EXPECT_TRUE(helper.Instantiate(Text("Starter.A")));
    EXPECT_THROW(helper.Instantiate(VmHelper::DomainTypeRef()), lang::NullReferenceError);
    EXPECT_THROW(helper.Instantiate(helper.domain->RootType()), lang::InvalidCastError);
}

// Lookup by exact parameter count; calls by handle with the argument-array rules.
TEST_F(VmHelperTest, MethodsByCountAndArgumentArrays) {
    auto init = Load(kStarter);
    auto& helper = *VmHelper::Ins;
    auto entry = helper.GetIType("Entry");
    // Without a count the lookup wants a method with no parameters, and OnApplicationFocus takes
    // one, so nothing is found until 1 is passed.
    EXPECT_FALSE(helper.GetStaticMethod(entry, "OnApplicationFocus"));
    auto focus = helper.GetStaticMethod(entry, "OnApplicationFocus", 1, false);
    ASSERT_TRUE(focus);
    const Value args[] = {Value(true)};
    helper.CallStatic(focus, args);

    auto count0 = helper.GetStaticMethod("Entry", "Count");
    // An empty span is a valid argument list for a parameterless method, but an absent list
    // throws. A null method handle is milder still: the call just returns null.
    helper.CallStatic(count0, std::span<const Value>{});
    EXPECT_THROW(helper.CallStatic(count0, std::nullopt), lang::NullReferenceError);
    EXPECT_TRUE(helper.CallStaticWithoutParams(VmHelper::MethodRef()).IsNull());
    // A null type throws, while a type name that resolves to nothing gives an empty handle.
    EXPECT_THROW(helper.GetStaticMethod(VmHelper::DomainTypeRef(), "Enter"), lang::NullReferenceError);
    EXPECT_FALSE(helper.GetStaticMethod(Text("Missing"), "Enter"));

    const Value one[] = {Value(std::int32_t{7})};
    helper.CallStatic("Starter.Entry", "Count", one);
    // Text does not fit the int overload, so the call throws before the script body runs and adds
    // nothing to the log.
    const Value wrong[] = {Value("seven")};
    EXPECT_THROW(helper.CallStatic("Starter.Entry", "Count", wrong), lang::ArgumentError);
    EXPECT_TRUE(helper.CallStatic("Starter.Missing", "Count", one).IsNull());
    // Only the three successful calls appear, in call order: focus with true, Count without
    // arguments, then Count with 7.
    EXPECT_EQ(Log(helper), "true;Count;Count7;");
}

// Sub-types by direct base identity; the guarded form skips what it cannot examine.
TEST_F(VmHelperTest, SubTypesListDirectChildrenOnly) {
    auto init = Load(kStarter);
    auto& helper = *VmHelper::Ins;
    auto names = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& t : list) {
            out.push_back(t->FullName());
        }
        return out;
    };
    // C is absent because its direct base is B, not A.
    const std::vector<std::string> direct = {"Starter.B", "Starter.E"};
    EXPECT_EQ(names(helper.GetSubITypes(helper.GetIType("A"))), direct);
    // The text form of GetSubITypes needs the full name. GetSubTypes qualifies the name only when
    // its flag is true, so "A" with false is looked up as it stands and throws.
    EXPECT_EQ(names(helper.GetSubITypes(Text("Starter.A"))), direct);
    EXPECT_EQ(names(helper.GetSubTypes(Text("A"), true)), direct);
    EXPECT_EQ(names(helper.GetSubTypes(helper.GetType("A"))), direct);
    EXPECT_TRUE(helper.GetSubITypes(VmHelper::DomainTypeRef()).empty());
    EXPECT_THROW(helper.GetSubITypes(Text("Starter.Nope")), lang::KeyNotFoundError);
    EXPECT_THROW(helper.GetSubTypes(Text("A"), false), lang::KeyNotFoundError);
    EXPECT_THROW(helper.GetSubITypes(Text()), lang::ArgumentNullError);

    // D names a base that does not exist. Loading still succeeds; the error surfaces only when
    // GetSubITypes examines D's base.
    auto broken = Load(std::string(kStarter) + R"lua(local D = class("Starter.D", "Starter.Missing") {})lua");
    auto& second = *VmHelper::Ins;
    EXPECT_EQ(names(second.GetSubTypes(second.GetIType("A"))), direct) << "the unresolvable base is skipped";
    EXPECT_THROW(second.GetSubITypes(second.GetIType("A")), vm::TypeLoadError);
}

// GetAllTypes is one cached snapshot; Dispose empties it and clears Ins whichever helper it names.
TEST_F(VmHelperTest, DisposeEmptiesCacheAndClearsIns) {
    auto domain = vm::Domain::Create();
    domain->LoadChunk(lang::Bytes::From(kStarter), "Starter");
    auto first = VmHelper::Create(domain, "Starter");
    auto all = first->GetAllTypes();
    // Both calls must return the same collection, not an equal copy, because Dispose later empties
    // it in place and holders such as `all` see that.
    EXPECT_EQ(first->GetAllTypes(), all);
    EXPECT_EQ(all->size(), domain->LoadedTypeCount());
    auto second = VmHelper::Create(domain, "Starter");
    EXPECT_EQ(VmHelper::Ins, second);
    first->Dispose();
    EXPECT_EQ(VmHelper::Ins, nullptr);
    EXPECT_TRUE(all->empty());
    EXPECT_FALSE(first->domain);
    // With the namespace gone after Dispose, the name comes back unprefixed. Prewarm is also
    // tolerated on a disposed helper, but lookups throw.
    EXPECT_EQ(first->FullName("Entry"), Text("Entry"));
    first->Prewarm("Starter.Entry", true);
    EXPECT_THROW(first->GetIType("Entry"), lang::NullReferenceError);
    EXPECT_THROW(first->GetAllTypes(), lang::NullReferenceError);
    EXPECT_THROW(first->GetTypeName(nullptr), lang::NullReferenceError);
    // The domain is checked before the name: a null name on a disposed helper is no argument error.
    EXPECT_THROW(first->GetSubITypes(Text()), lang::NullReferenceError);
    EXPECT_THROW(first->GetSubTypes(Text(), false), lang::NullReferenceError);
    EXPECT_THROW(first->GetSubTypes(Text(), true), lang::NullReferenceError);
    second->Prewarm("Starter.Unknown", true);
}

// The initializer's states: loaded, disposed twice, null image, two initializers.
TEST_F(VmHelperTest, InitializerLifecycle) {
    // Installed first so the failing initializers below can be shown to leave Ins untouched.
    auto previous = VmHelper::Create(vm::Domain::Create(), "Old");
    VmInitializer nullImage;
    EXPECT_THROW(nullImage.Initialize(lang::Bytes(), "Starter"), lang::ArgumentNullError);
    // The domain is created before the image is checked, so it exists even after a failure; the
    // helper does not.
    EXPECT_TRUE(nullImage.Domain());
    EXPECT_FALSE(nullImage.Helper());
    EXPECT_EQ(VmHelper::Ins, previous);

    VmInitializer badImage;
    EXPECT_THROW(badImage.Initialize(testkit::SignedImage("this is not lua"), "Starter"), vm::ScriptError);
    EXPECT_TRUE(badImage.Domain());
    EXPECT_EQ(VmHelper::Ins, previous);

    // Images that fail verification: no script of theirs runs, no helper is made.
    lang::Bytes badSignature = testkit::SignedImage(kStarter);
    // Flipping one bit is enough for the image to be refused.
    badSignature.Span()[20] ^= 1;
    // Well formed but signed with a freshly generated key. The cast to a const reference allows
    // taking the temporary's address, and the key lives until the full expression ends, so it
    // outlasts the call.
    lang::Bytes otherKey(app::hostpack::MakeSignedImage(
        lang::Bytes::From(kStarter).Span(),
        &static_cast<const app::hostpack::SigningKey&>(app::hostpack::SigningKey::Generate())));
    for (const lang::Bytes& refused : {lang::Bytes::From(kStarter), badSignature, otherKey}) {
        VmInitializer unverified;
        // Either error type counts as a refusal; reaching the line after Initialize is the
        // failure.
        try {
            unverified.Initialize(refused, "Starter");
            ADD_FAILURE() << "an image that does not verify was loaded";
        } catch (const vm::SignatureError&) {
        } catch (const lang::FormatError&) {
        }
        ASSERT_TRUE(unverified.Domain());
        EXPECT_FALSE(unverified.Domain()->FindScriptType("Starter.Entry"));
        EXPECT_EQ(VmHelper::Ins, previous);
    }

    VmInitializer first;
    first.Initialize(testkit::SignedImage(kStarter), lang::Bytes::From("symbols"), "Starter");
    auto second = Load(kStarter);
    EXPECT_EQ(VmHelper::Ins, second->Helper());
    // Ins names the second helper here, yet disposing the first initializer clears it all the
    // same.
    first.Dispose();
    EXPECT_EQ(VmHelper::Ins, nullptr);
    EXPECT_FALSE(first.Domain());
    EXPECT_FALSE(first.Helper());
    first.Dispose();

    // Ins is null by now, so the helper is taken from its initializer. It still works, and its log
    // holds only its own call.
    auto& helper = *second->Helper();
    helper.CallStaticWithoutParams("Starter.Entry", "Enter");
    EXPECT_EQ(Log(helper), "Enter;");
}

}  // namespace
}  // namespace gh::host
