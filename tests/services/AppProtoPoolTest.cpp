// The protocol message pool: one object per script type full name, replaced by a later Put, handed out
// unchanged by every Get, refused for null and host objects, emptied by Clear.
#include <gtest/gtest.h>

#include "platform/lang/Error.hpp"
#include "platform/lang/MemoryStream.hpp"
#include "platform/vm/Domain.hpp"
#include "services/AppProtoPool.hpp"

namespace gh::services {
namespace {

class AppProtoPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppProtoPool::Clear();
        domain_ = vm::Domain::Create();
        domain_->RunSource("class 'Msg.A' {}; class 'Msg.B' {}", "types");
    }
    void TearDown() override { AppProtoPool::Clear(); }
    lang::ObjectRef New(const char* name) { return domain_->Instantiate(name); }

    lang::Ref<vm::Domain> domain_;
};

// Guards the keying: the object's script type full name, ordinal (another letter case finds nothing),
// the later Put of a type replacing the earlier, and Get leaving the entry in place.
TEST_F(AppProtoPoolTest, PutKeysByFullNameAndTheLaterObjectWins) {
    const lang::ObjectRef a1 = New("Msg.A"), a2 = New("Msg.A"), b = New("Msg.B");
    AppProtoPool::Put(a1);
    AppProtoPool::Put(b);
    AppProtoPool::Put(a2);
    EXPECT_EQ(AppProtoPool::Get("Msg.A"), a2);
    EXPECT_EQ(AppProtoPool::Get("Msg.A"), a2);
    EXPECT_EQ(AppProtoPool::Get("Msg.B"), b);
    EXPECT_EQ(AppProtoPool::Get("msg.a"), nullptr);
    EXPECT_EQ(AppProtoPool::Get("Msg.C"), nullptr);
    EXPECT_EQ(AppProtoPool::Get(""), nullptr);
}

// Guards the refusals: a null object, a host object and a null name raise their kinds and leave the
// table as it was; Clear empties it.
TEST_F(AppProtoPoolTest, RefusalsLeaveThePoolAndClearEmptiesIt) {
    const lang::ObjectRef a = New("Msg.A");
    AppProtoPool::Put(a);
    EXPECT_THROW(AppProtoPool::Put(nullptr), lang::NullReferenceError);
    EXPECT_THROW(AppProtoPool::Put(std::make_shared<lang::MemoryStream>()), lang::InvalidCastError);
    EXPECT_THROW(AppProtoPool::Get(lang::Text()), lang::ArgumentNullError);
    EXPECT_EQ(AppProtoPool::Get("Msg.A"), a);
    AppProtoPool::Clear();
    EXPECT_EQ(AppProtoPool::Get("Msg.A"), nullptr);
}

}  // namespace
}  // namespace gh::services
