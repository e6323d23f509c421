// Stand-ins and callback targets: every stand-in resolves by its script-visible name, every callback
// target's signature names only types a domain can resolve, and a script function passes stand-ins
// through a delegate in both directions.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/Callbacks.hpp"
#include "platform/lang/Callbacks.hpp"
#include "platform/packages/Callbacks.hpp"
#include "platform/packages/StandIns.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::packages::test {
namespace {

using lang::MulticastDelegate;
using lang::ObjectRef;
using lang::Ref;
using lang::Value;

// Test.StandInHooks.Keep(d): stores a delegate of the shape the test declares.
// Test.StandInHooks.Shader(): the shader the test set.
struct Hooks : lang::Object {
    static MulticastDelegate kept;
    static Ref<engine::Shader> shader;
    static Ref<engine::Shader> GetShader() { return shader; }
};
MulticastDelegate Hooks::kept;
Ref<engine::Shader> Hooks::shader;

void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        vm::HostReflection& r = vm::HostReflection::Global();
        lang::RegisterStandInTypes(r);
        engine::RegisterStandInTypes(r);
        RegisterStandInTypes(r);
        auto keep = [](const ObjectRef&, std::span<const Value> args, auto) {
            Hooks::kept = MulticastDelegate::FromObject(args[0].Get<ObjectRef>());
            return Value();
        };
        r.Register<Hooks>("Test.StandInHooks")
            .Method("Shader", &Hooks::GetShader)
            .Custom("KeepLookup", true, 0, {{"Engine.Shader(string)"}}, {"void"}, keep)
            .Custom("KeepRenderer", true, 0, {{"void(int, UI.Widget)"}}, {"void"}, keep);
    });
}

struct Named {
    std::string_view name;
    ObjectRef instance;
};

std::vector<Named> AllStandIns() {
    return {
        {"Lang.AsyncResult", std::make_shared<lang::AsyncResult>()},
        {"Net.SocketOperationArgs", std::make_shared<lang::SocketOperationArgs>()},
        {"Timers.TimerElapsedArgs", std::make_shared<lang::TimerElapsedArgs>()},
        {"Engine.VideoPlayer", std::make_shared<engine::VideoPlayer>()},
        {"Engine.Shader", std::make_shared<engine::Shader>(lang::Text("UI/Image"))},
        {"Engine.AudioClip", std::make_shared<engine::AudioClip>()},
        {"UI.Texture", std::make_shared<ui::Texture>()},
        {"UI.PackageEntry", std::make_shared<ui::PackageEntry>()},
        {"UI.Widget", std::make_shared<ui::Widget>()},
        {"UI.EventInfo", std::make_shared<ui::EventInfo>()},
        {"UI.Tween", std::make_shared<ui::Tween>()},
        {"UI.UIPageController", std::make_shared<ui::UIPageController>()},
        {"Skeletal.SkeletonEvent", std::make_shared<skeletal::SkeletonEvent>()},
    };
}

// Guards registration: each stand-in is found under its name, a domain resolves that name, and an
// instance is classified as that class (not as "object").
TEST(StandIns, EachResolvesByItsScriptName) {
    RegisterOnce();
    const vm::HostReflection& r = vm::HostReflection::Global();
    Ref<vm::Domain> d = vm::Domain::Create();
    for (const Named& s : AllStandIns()) {
        const vm::HostClass* c = r.Find(s.name);
        ASSERT_NE(c, nullptr) << s.name;
        EXPECT_TRUE(c->IsInstance(*s.instance)) << s.name;
        EXPECT_EQ(r.ClassOf(*s.instance)->FullName(), s.name);
        EXPECT_TRUE(d->FindType(s.name)) << s.name;
    }
}

struct Target {
    std::string_view name;
    const lang::ShapeRef& shape;
    std::string expected;  // the shape written out by hand
};

template <class Sig>
Target Row(const lang::CallbackTarget<Sig>& t, std::string expected) {
    return {t.name, t.shape(), std::move(expected)};
}

// Guards the 21 callback targets: distinct names that are no shape texts, the signatures as written out
// here, and every type they name resolvable by a domain (or the script-object word).
TEST(StandIns, CallbackTargetsNameResolvableTypes) {
    RegisterOnce();
    namespace L = lang::callbacks;
    namespace E = engine::callbacks;
    namespace U = ui::callbacks;
    const std::string so(lang::kScriptObjectTypeName);
    const Target targets[] = {
        Row(L::kAsyncCompletion, "void(Lang.AsyncResult)"),
        Row(L::kSocketOperationHandler, "void(object, Net.SocketOperationArgs)"),
        Row(L::kTimerElapsedHandler, "void(object, Timers.TimerElapsedArgs)"),
        Row(L::kThreadStart, "void()"),
        Row(E::kLowMemory, "void()"),
        Row(E::kVideoPlayerEvent, "void(Engine.VideoPlayer)"),
        Row(E::kLogMessage, "void(string, string, int)"),
        Row(E::kAdvertisingIdentifier, "void(string, bool, string)"),
        Row(U::kObjectCreated, "void(UI.Widget)"),
        Row(U::kEventWithContext, "void(UI.EventInfo)"),
        Row(U::kEventWithoutArguments, "void()"),
        Row(U::kTweenWithoutArguments, "void()"),
        Row(U::kPlayComplete, "void()"),
        Row(U::kListItemRenderer, "void(int, UI.Widget)"),
        Row(U::kListItemProvider, "string(int)"),
        Row(U::kTransitionHook, "void()"),
        Row(U::kTweenWithTweener, "void(UI.Tween)"),
        Row(skeletal::callbacks::kEventListener, "void(string, Skeletal.SkeletonEvent)"),
        Row(tween::callbacks::kCallback, "void()"),
        Row(L::kScriptObjectComparison, "int(" + so + ", " + so + ")"),
        Row(U::kShaderLookup, "Engine.Shader(string)"),
    };
    const std::set<std::string_view> words{"void", "bool", "int", "string", "object"};
    const vm::HostReflection& r = vm::HostReflection::Global();
    std::set<std::string_view> names;
    for (const Target& t : targets) {
        EXPECT_TRUE(names.insert(t.name).second) << "two targets named " << t.name;
        EXPECT_EQ(t.name.find('('), std::string_view::npos) << t.name << " reads as a shape";
        EXPECT_EQ(t.shape->ToString(), t.expected) << t.name;
        std::vector<std::string_view> used{t.shape->Result().Name()};
        for (const lang::TypeDesc& p : t.shape->Parameters()) {
            used.push_back(p.Name());
        }
        for (std::string_view n : used) {
            EXPECT_TRUE(words.contains(n) || r.Contains(n) || n == so) << t.name << " names " << n;
        }
    }
    EXPECT_EQ(names.size(), 21u);
}

// Guards stand-ins crossing a script delegate: an argument arrives as the same object, and a result
// named by a stand-in's type converts back (an unregistered name would raise TypeLoadError).
TEST(StandIns, CrossAScriptDelegateBothWays) {
    RegisterOnce();
    Ref<vm::Domain> d = vm::Domain::Create();
    d->Delegates().RegisterFunctionDelegate({lang::TypeDesc::Named("string")},
                                            lang::TypeDesc::Named("Engine.Shader"));
    d->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("int"), lang::TypeDesc::Named("UI.Widget")});

    d->RunSource("import('Test.StandInHooks').KeepRenderer(function(i, w) index, item = i, w end)", "probe");
    const auto widget = std::make_shared<ui::Widget>();
    lang::Delegate<void(std::int32_t, Ref<ui::Widget>)>::From(Hooks::kept).Invoke(3, widget);
    EXPECT_EQ(d->RunSource("return index", "probe"), Value(std::int32_t{3}));
    EXPECT_EQ(d->RunSource("return item", "probe"), Value(ObjectRef(widget)));

    Hooks::shader = std::make_shared<engine::Shader>(lang::Text("UI/Image"));
    d->RunSource(R"(
        local H = import('Test.StandInHooks')
        H.KeepLookup(function(name)
            if name == 'UI/Image' then return H.Shader() end
            if name == 'widget' then return item end
            return nil
        end))",
                 "probe");
    const auto lookup = lang::Delegate<Ref<engine::Shader>(lang::Text)>::From(Hooks::kept);
    EXPECT_EQ(lookup.Invoke(lang::Text("UI/Image")), Hooks::shader);
    EXPECT_EQ(lookup.Invoke(lang::Text("other")), nullptr);
    EXPECT_THROW(lookup.Invoke(lang::Text("widget")), lang::ArgumentError) << "a widget is no shader";
    Hooks::kept = nullptr;  // it holds the domain
    Hooks::shader = nullptr;
    EXPECT_EQ(d->StackDepth(), 0);
}

}  // namespace
}  // namespace gh::packages::test
