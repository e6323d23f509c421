// The protocol message hooks as the script initializer installs them (its fifth registration, on a
// fixture assembly), with the message pool behind the create hook: the switch, the pool's identity, names
// the domain does not hold, the real-type hook's answers, and the domain the hooks serve after a
// hand-over and a restart.
#include <gtest/gtest.h>

#include "host/VmInitializer.hpp"
#include "host/shared/AppDefines.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/List.hpp"
#include "platform/proto/Serializer.hpp"
#include "services/AppProtoPool.hpp"
#include "tests/bridges/Fixtures.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::bridges::test {
namespace {

using lang::Ref;
using lang::Text;
using lang::Value;
using services::AppProtoPool;

class ProtobufRegisterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        AppProtoPool::Clear();
        host::AppDefines::ProtoPoolEnabled = true;
        proto::Serializer::SetCreateInstanceHook({});
        proto::Serializer::SetRealTypeHook({});
    }
    static std::unique_ptr<host::VmInitializer> Load(const char* ns) {
        auto init = std::make_unique<host::VmInitializer>();
        const lang::Bytes chunk = CompiledFixture("proto.lua", "Proto.dll");
        init->Initialize(testkit::SignedImage(chunk.AsStringView()), Text(ns));
        return init;
    }
    static Ref<vm::ScriptObject> Create(const char* name) {
        return std::dynamic_pointer_cast<vm::ScriptObject>(
            proto::Serializer::GetCreateInstanceHook()(Text(name)));
    }
};

// Guards the create hook's rules: with the switch on, the pooled object for every request of its name
// and a new object (its constructor run) for any other; with it off, a new object even for a pooled name;
// null for a name the domain does not hold, letter case included; the pool's error for a null name.
TEST_F(ProtobufRegisterTest, CreateHookHandsOutThePooledObjectWhileTheSwitchIsOn) {
    auto init = Load("Starter");
    const Ref<vm::ScriptObject> pooled = init->Domain()->Instantiate("Proto.Item");
    AppProtoPool::Put(pooled);

    EXPECT_EQ(Create("Proto.Item"), pooled);
    EXPECT_EQ(Create("Proto.Item"), pooled);
    const Ref<vm::ScriptObject> other = Create("Proto.Other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Type()->FullName(), "Proto.Other");
    EXPECT_EQ(Create("proto.item"), nullptr);
    EXPECT_EQ(Create("Proto.Missing"), nullptr);
    EXPECT_THROW(proto::Serializer::GetCreateInstanceHook()(Text()), lang::ArgumentNullError);

    host::AppDefines::ProtoPoolEnabled = false;  // read at every call
    const Ref<vm::ScriptObject> fresh = Create("Proto.Item");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, pooled);
    EXPECT_EQ(fresh->GetField("made"), Value(true));
    EXPECT_EQ(proto::Serializer::GetCreateInstanceHook()(Text()), nullptr);
}

// Guards the real-type hook: null for null and host objects, the registry's type for a script object
// whose type the serializer has met, the registry's own error for one it has not.
TEST_F(ProtobufRegisterTest, RealTypeHookAnswersFromTheSerializersRegistry) {
    auto init = Load("Starter");
    const auto& hook = proto::Serializer::GetRealTypeHook();
    EXPECT_EQ(hook(nullptr), nullptr);
    EXPECT_EQ(hook(std::make_shared<lang::MemoryStream>()), nullptr);
    EXPECT_EQ(hook(std::make_shared<lang::List<Text>>()), nullptr);

    const Ref<vm::ScriptObject> other = init->Domain()->Instantiate("Proto.Other");
    EXPECT_THROW(hook(other), lang::KeyNotFoundError);
    std::vector<std::uint8_t> out;
    proto::Serializer::Write(other, out);  // files the type first, then asks the hook
    EXPECT_EQ(hook(other), init->Domain()->FindScriptType("Proto.Other")->NativeView());
}

// Guards the hooks' lifetime: each initialized domain takes them over, the game's after the hand-over and
// a new starter's after a restart, disposing of an initializer leaves them (they do not keep its domain:
// once it has gone, a create request gives null); and the pool's entries outlive both, handing out the
// first starter's object, whose domain they keep alive.
TEST_F(ProtobufRegisterTest, HooksServeTheDomainInitializedLastAndPoolEntriesOutliveIt) {
    auto starter = Load("Starter");
    AppProtoPool::Put(starter->Domain()->Instantiate("Proto.Item"));
    std::weak_ptr<vm::Domain> starterDomain = starter->Domain();
    starter->Dispose();
    starter.reset();

    auto game = Load("Game");
    EXPECT_EQ(Create("Proto.Other")->GetDomain(), game->Domain());
    const Ref<vm::ScriptObject> kept = Create("Proto.Item");
    ASSERT_FALSE(starterDomain.expired()) << "the pooled object keeps the starter's domain";
    EXPECT_EQ(kept->GetDomain(), starterDomain.lock());

    Ref<vm::ScriptObject> gameObject = Create("Proto.Other");  // holds the game's domain
    game->Dispose();
    game.reset();
    EXPECT_EQ(Create("Proto.Other")->GetDomain(), gameObject->GetDomain()) << "disposing leaves the hooks";

    std::weak_ptr<vm::Domain> gameDomain = gameObject->GetDomain();
    gameObject.reset();
    EXPECT_TRUE(gameDomain.expired());
    EXPECT_EQ(Create("Proto.Other"), nullptr);

    auto restarted = Load("Starter");
    EXPECT_EQ(Create("Proto.Other")->GetDomain(), restarted->Domain());
    EXPECT_EQ(Create("Proto.Item"), kept);
}

// Guards two reads into one pooled object through the scripts' road: both give the pooled object, and
// the second leaves nothing of the first (a field it lacks back at 0, the list holding only its elements).
TEST_F(ProtobufRegisterTest, TwoScriptReadsIntoThePooledObjectReplaceItsFields) {
    auto init = Load("Game");
    const Ref<vm::ScriptObject> item = init->Domain()->Instantiate("Proto.Item");
    const lang::Bytes first(std::vector<std::uint8_t>{0x08, 0x05, 0x12, 0x01, 'a', 0x12, 0x01, 'b'});
    const lang::Bytes second(std::vector<std::uint8_t>{0x12, 0x01, 'c'});
    const Value args[] = {Value(item), Value(first), Value(second)};
    const Value read = init->Domain()->Invoke("Proto.Scripts", "ReadTwicePooled", {}, args);
    EXPECT_EQ(read.GetObject<vm::ScriptObject>(), item);
    EXPECT_EQ(item->GetField("id"), Value(std::int32_t{0}));
    const auto tags = item->GetField("tags").GetObject<lang::List<Text>>();
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->Items(), std::vector<Text>{Text("c")});
}

}  // namespace
}  // namespace gh::bridges::test
