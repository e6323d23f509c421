/*
 * Checks delegates at two levels: the typed Delegate, called with C++ arguments, and the erased
 * MulticastDelegate beneath it, called with a span of Values and described by a Shape. Erased()
 * leads from the first to the second, and From leads back after comparing shapes. Combining and
 * removing build member lists, and removal depends on equality, which rests on function, target
 * and shape. Script-side delegates are imitated with FunctionId::Script and an invoker that
 * records its arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lang/Coroutine.hpp"
#include "platform/lang/Delegate.hpp"

namespace gh::lang {

class HostThing : public Object {
  public:
    // The shape tests spell this name out as text, both in the expected signature and in a refused
    // callback, so a change here must be made there too.
    static constexpr std::string_view kTypeName = "Test.HostThing";
};

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses its template. It must also come before the first shape that uses IEnumerator.
template <>
struct HostTypeName<IEnumerator> {
    static constexpr std::string_view value = "System.Collections.IEnumerator";
};

namespace {

using Log = std::vector<std::string>;

// A host object with member functions for bound delegates.
class Counter : public Object {
  public:
    void Add(std::int32_t n) { total += n; }
    void Sub(std::int32_t n) { total -= n; }
    // Two virtual members of one signature, because a pointer to a virtual member commonly holds a
    // table position instead of a code address; identity must still tell the two apart.
    virtual void First(std::int32_t) {}
    virtual void Second(std::int32_t) {}
    std::int32_t Get() const { return total; }
    std::int32_t total = 0;
};

// The co_yield makes this a coroutine. Its body is never run here; the test just needs an object
// that is an IEnumerator.
Ref<Coroutine> Idle() {
    co_yield Value();
}

// The bodies are the same, so these two can be told apart by address alone.
void StaticAppend(std::int32_t) {}
void OtherStatic(std::int32_t) {}

using Action = Delegate<void(std::int32_t)>;
using Shout = Delegate<void()>;

// Letters as members that write themselves to `log`; "ABA" combines the same A twice.
struct Letters {
    // Shared by all the members, and cleared by Run before each call so that results do not pile
    // up.
    std::string log;
    std::vector<Shout> members;

    Letters() {
        for (char c = 'A'; c <= 'E'; ++c) {
            // The letter is captured by value because the loop changes it. Capturing this ties the
            // members to one Letters object: those of a copy would still write to the original's
            // log.
            members.emplace_back([this, c] { log += c; });
        }
    }
    Shout Of(std::string_view letters) const {
        // Starts as null, so an empty string of letters gives a null delegate.
        Shout d;
        for (char c : letters) {
            // Adds copies of the stored members, which keep their identity. A new lambda delegate
            // for each letter would equal nothing, and no removal would find a match. The index
            // holds for 'A' to 'E' only: 'C' gives 2.
            d += members[static_cast<std::size_t>(c - 'A')];
        }
        return d;
    }
    // The letters `d` calls, or "null".
    std::string Run(const Shout& d) {
        // Invoking a null delegate raises, so null is reported as a word instead.
        if (!d) {
            return "null";
        }
        log.clear();
        d.Invoke();
        return log;
    }
};

// Guards: members run in combination order and the last one's result is the delegate's result.
TEST(Delegate, InvokesInOrderAndReturnsLastResult) {
    Log log;
    Delegate<Text(std::int32_t)> a([&](std::int32_t n) {
        log.push_back("a" + std::to_string(n));
        return Text("from a");
    });
    Delegate<Text(std::int32_t)> b([&](std::int32_t n) {
        log.push_back("b" + std::to_string(n));
        return Text("from b");
    });
    // The same member may appear twice: nothing is merged, the count is 3, and a runs first and
    // last.
    auto both = a + b + a;
    EXPECT_EQ(both.MemberCount(), 3u);
    EXPECT_EQ(both.Invoke(7), Text("from a"));
    EXPECT_EQ(log, (Log{"a7", "b7", "a7"}));
    // Reuses a and b after the combination above, which must have left both as single members.
    EXPECT_EQ((b + a).Invoke(1), Text("from a"));
    EXPECT_EQ((a + b).Invoke(1), Text("from b"));
}

// Guards: a throwing member stops the rest and its exception reaches the caller unchanged.
TEST(Delegate, ExceptionStopsTheInvocation) {
    Log log;
    Action first([&](std::int32_t) { log.push_back("first"); });
    Action failing([](std::int32_t) { throw FormatError("bad"); });
    Action last([&](std::int32_t) { log.push_back("last"); });
    EXPECT_THROW((first + failing + last).Invoke(0), FormatError);
    EXPECT_EQ(log, (Log{"first"}));
    // A null delegate raises when invoked; it is not a silent no-op.
    EXPECT_THROW(Action().Invoke(0), NullReferenceError);
}

// Guards: removal takes the last unbroken run, leaves the source alone when absent, empties to null.
TEST(Delegate, RemoveTakesTheLastUnbrokenRun) {
    struct Case {
        std::string_view source, removed, expected;
    };
    // In "ABCAB" the pair AB stands at positions 0 and 3, and the later one goes, leaving ABC. In
    // "AABB" the one unbroken AB is in the middle, so the outer A and B close up to AB. In "ABC"
    // the letters A and C are both present but not adjacent, so nothing is removed.
    const Case cases[] = {
        {"A", "A", "null"},   {"AB", "AB", "null"}, {"ABA", "A", "AB"},   {"ABCAB", "AB", "ABC"},
        {"AABB", "AB", "AB"}, {"BAB", "BA", "B"},   {"ABC", "AC", "ABC"}, {"ABC", "D", "ABC"},
        {"AB", "ABC", "AB"},  {"", "A", "null"},    {"AB", "", "AB"},     {"ABCBC", "BC", "ABC"},
    };
    Letters letters;
    for (const Case& c : cases) {
        const Shout source = letters.Of(c.source);
        const Shout result = source - letters.Of(c.removed);
        EXPECT_EQ(letters.Run(result), c.expected) << c.source << " - " << c.removed;
        // Equal letters could also come from a rebuilt list, so the boxed objects are compared as
        // well. This covers removing an empty delegate too.
        if (c.expected == c.source) {
            EXPECT_EQ(result.Erased().ToObject(), source.Erased().ToObject())
                << c.source << " - " << c.removed << ": an absent removal must return the original";
        }
    }
}

// Guards: identity is (target, function) with the shape; an equal delegate made afresh removes the
// original, and unrelated functions or targets never compare equal.
TEST(Delegate, EqualityIsFunctionAndTarget) {
    auto c1 = std::make_shared<Counter>();
    auto c2 = std::make_shared<Counter>();
    auto lambda = [](std::int32_t) {};
    // Copies of this delegate share one identity, while wrapping the lambda again makes a new one;
    // the table has a row for both.
    const Action copied(lambda);
    // Stand for two interpreters. Their addresses matter, not their equal values.
    const int owner1 = 0, owner2 = 0;
    auto script = [](const void* owner, std::uint64_t id, const char* shape) {
        // A new Shape object is made on each call, so the rows that expect equality also show that
        // shapes are compared by content and not by pointer.
        auto s = std::make_shared<const Shape>(TypeDesc(), std::vector{TypeDesc::Named(shape)});
        return MulticastDelegate::Create(s, nullptr, FunctionId::Script(owner, id),
                                         [](auto) { return Value(); });
    };
    struct Case {
        const char* what;
        MulticastDelegate a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same static function", Action(&StaticAppend).Erased(), Action(&StaticAppend).Erased(), true},
        {"other static function", Action(&StaticAppend).Erased(), Action(&OtherStatic).Erased(), false},
        {"same method, same target", Action(c1, &Counter::Add).Erased(), Action(c1, &Counter::Add).Erased(),
         true},
        {"same method, other target", Action(c1, &Counter::Add).Erased(), Action(c2, &Counter::Add).Erased(),
         false},
        {"other method, same target", Action(c1, &Counter::Add).Erased(), Action(c1, &Counter::Sub).Erased(),
         false},
        {"two virtual methods", Action(c1, &Counter::First).Erased(), Action(c1, &Counter::Second).Erased(),
         false},
        {"copies of one lambda delegate", copied.Erased(), Action(copied).Erased(), true},
        {"two delegates of one lambda", Action(lambda).Erased(), Action(lambda).Erased(), false},
        {"same script function", script(&owner1, 5, "int"), script(&owner1, 5, "int"), true},
        {"same id, other interpreter", script(&owner1, 5, "int"), script(&owner2, 5, "int"), false},
        {"same script function, other shape", script(&owner1, 5, "int"), script(&owner1, 5, "long"), false},
        {"same pair, same order", (Action(&StaticAppend) + Action(c1, &Counter::Add)).Erased(),
         (Action(&StaticAppend) + Action(c1, &Counter::Add)).Erased(), true},
        {"same pair, other order", (Action(&StaticAppend) + Action(c1, &Counter::Add)).Erased(),
         (Action(c1, &Counter::Add) + Action(&StaticAppend)).Erased(), false},
        {"null and null", nullptr, nullptr, true},
        {"null and one", nullptr, Action(&StaticAppend).Erased(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // Hashes are compared for equal pairs only, since unequal delegates may share a hash.
        if (c.equal) {
            EXPECT_EQ(c.a.Hash(), c.b.Hash()) << c.what;
        }
    }

    Action handlers = Action(c1, &Counter::Add) + Action(c1, &Counter::Sub);
    // Had the removal found nothing, Invoke(4) would add 4 and subtract 4 and leave 0; the
    // expected -4 means that Sub alone ran.
    handlers -= Action(c1, &Counter::Add);
    handlers.Invoke(4);
    EXPECT_EQ(c1->total, -4) << "a freshly made equal delegate must remove the original";
}

// Guards: a delegate made around another (a convertor's, of another shape) takes the inner one's
// identity, so a second wrapping of the same inner delegate removes the first from a list; an inner
// delegate without a single identity gives fresh ones.
TEST(Delegate, WrapperTakesTheIdentityOfWhatItWraps) {
    auto c1 = std::make_shared<Counter>();
    // The wrapper takes a long where the inner delegates take an int, so wrapper and inner
    // delegate differ in shape while sharing an identity.
    const ShapeRef target = std::make_shared<const Shape>(TypeDesc(), std::vector{TypeDesc::Named("long")});
    int calls = 0;
    auto wrap = [&](const MulticastDelegate& of) {
        return MulticastDelegate::CreateWithIdentityOf(target, of, [&calls](std::span<const Value>) {
            ++calls;
            return Value();
        });
    };
    const MulticastDelegate inner = Action(c1, &Counter::Add).Erased();
    const MulticastDelegate first = wrap(inner);
    // Wraps a newly made Add delegate on the same target, so the match must come from the inner
    // function and target, not from a shared inner object.
    const MulticastDelegate second = wrap(Action(c1, &Counter::Add).Erased());
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first.Hash(), second.Hash());
    EXPECT_FALSE(first == inner) << "other shapes never compare equal";
    EXPECT_TRUE(MulticastDelegate::SameIdentity(first, inner));
    EXPECT_FALSE(first == wrap(Action(c1, &Counter::Sub).Erased()));

    // Has the wrapper's shape too, as Combine refuses members of different shapes.
    const MulticastDelegate other = wrap(Action(&StaticAppend).Erased());
    const MulticastDelegate list = MulticastDelegate::Combine(first, other);
    EXPECT_TRUE(MulticastDelegate::Remove(list, second) == other);
    // Removing the sole member leaves null, not an empty list.
    EXPECT_TRUE(MulticastDelegate::Remove(first, second).IsNull());

    // Boxed as a 64-bit integer because the wrapper's own shape, not the inner one, governs its
    // arguments.
    const Value args[] = {Value(std::int64_t{1})};
    second.Invoke(args);
    EXPECT_EQ(calls, 1) << "the wrapper calls its own invoker";
    // Add would have made the total 1, so 0 shows that the inner delegate was used for its
    // identity and not called.
    EXPECT_EQ(c1->total, 0);

    // Two members mean no single identity to take over, and null has none either. Each wrapping
    // therefore gets a fresh one, and even two wrappings of the same delegate differ.
    const MulticastDelegate pair = (Action(&StaticAppend) + Action(&OtherStatic)).Erased();
    EXPECT_FALSE(wrap(nullptr) == wrap(nullptr));
    EXPECT_FALSE(wrap(pair) == wrap(pair));
    EXPECT_FALSE(MulticastDelegate::SameIdentity(pair, Action(&StaticAppend).Erased()));
    // Two nulls share an identity here, although two wrappers around null do not.
    EXPECT_TRUE(MulticastDelegate::SameIdentity(nullptr, nullptr));
}

// Guards: a bound delegate keeps its target alive after the caller drops it.
TEST(Delegate, BoundDelegateKeepsItsTarget) {
    auto counter = std::make_shared<Counter>();
    std::weak_ptr<Counter> watch = counter;
    Action add(counter, &Counter::Add);
    Delegate<std::int32_t()> get(counter, &Counter::Get);
    // Drops the test's own reference, so from here the two delegates alone keep the counter alive.
    counter.reset();
    add.Invoke(3);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(get.Invoke(), 3);
    // Both must be cleared before the target can go, since each delegate holds it.
    add = nullptr;
    get = nullptr;
    EXPECT_TRUE(watch.expired());
    // A null target is refused when the delegate is made, not when it is first invoked.
    EXPECT_THROW(Action(std::shared_ptr<Counter>(), &Counter::Add), ArgumentNullError);
}

// Guards: a member that changes the delegate variable mid-invocation does not change that invocation.
TEST(Delegate, InvocationRunsTheListItStartedWith) {
    Log log;
    Shout handlers;
    // Declared before first, whose body captures it by reference.
    Shout second([&] { log.push_back("second"); });
    Shout first([&] {
        log.push_back("first");
        // Changes the variable in both ways, by removal and by clearing. Clearing drops its hold
        // on the list while that list is still being walked, so the invocation must keep the list
        // alive by itself.
        handlers -= second;
        handlers = nullptr;
    });
    handlers = first + second;
    handlers.Invoke();
    EXPECT_EQ(log, (Log{"first", "second"}));
    EXPECT_TRUE(handlers.IsNull());
}

// Guards: C++ types map to the script-visible names, and framework spellings name the same types.
TEST(Shape, DescribesCppTypesByScriptNames) {
    using Sig = Ref<HostThing>(bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double,
                               char16_t, const Text&, Bytes, ObjectRef, Ref<IEnumerator>);
    // A const Text& appears as plain "string": the reference and the const do not enter the shape.
    EXPECT_EQ(ShapeOf<Sig>::Get()->ToString(),
              "Test.HostThing(bool, int, uint, long, ulong, float, double, char, string, byte[], object, "
              "System.Collections.IEnumerator)");
    EXPECT_EQ(ShapeOf<void()>::Get()->ToString(), "void()");
    EXPECT_EQ(TypeDesc::Named("System.Boolean"), TypeDesc::Named("bool"));
    // A TypeDesc made without a name stands for void.
    EXPECT_EQ(TypeDesc::Named("System.Void"), TypeDesc());
    EXPECT_EQ(TypeDesc::Named("System.String"), TypeDesc::Named(TypeOf<Text>::kName));
    EXPECT_FALSE(TypeDesc::Named("System.Object") == TypeDesc::Named("string"));
    EXPECT_THROW(TypeDesc::Named(""), ArgumentError);
}

// A script-side delegate as a bridge would make it: named shape, Value invoker, recorded calls.
MulticastDelegate ScriptDelegate(const char* result, std::vector<const char*> params,
                                 std::vector<Value>* seen, Value returns = Value()) {
    std::vector<TypeDesc> types;
    for (const char* p : params) {
        types.push_back(TypeDesc::Named(p));
    }
    auto shape = std::make_shared<const Shape>(TypeDesc::Named(result), std::move(types));
    // Its address is the owner in every delegate made here, always with id 1, so these delegates
    // differ in shape alone. That leaves the shape as the reason for a refusal. Being static, it
    // also outlives them.
    static int interpreter = 0;
    return MulticastDelegate::Create(shape, nullptr, FunctionId::Script(&interpreter, 1),
                                     [seen, returns](std::span<const Value> args) {
                                         // Replaces the arguments of the previous call. The
                                         // invoker keeps a bare pointer to the vector, so the
                                         // vector must outlive the delegate.
                                         seen->assign(args.begin(), args.end());
                                         return returns;
                                     });
}

// Guards: a bridge takes a delegate only of exactly its shape; a narrower or wider one is refused.
TEST(Delegate, BridgeRefusesOtherShapes) {
    std::vector<Value> seen;
    struct Case {
        const char* what;
        MulticastDelegate erased;
    };
    // The bridge takes void(object). A callback that wants a string or a HostThing is refused
    // although both can travel as an object, because the caller could pass some other object.
    const Case refused[] = {
        {"string callback for object", ScriptDelegate("void", {"string"}, &seen)},
        {"host class callback for object", ScriptDelegate("void", {"Test.HostThing"}, &seen)},
        {"other result", ScriptDelegate("bool", {"object"}, &seen)},
        {"extra parameter", ScriptDelegate("void", {"object", "int"}, &seen)},
    };
    for (const Case& c : refused) {
        EXPECT_THROW(Delegate<void(ObjectRef)>::From(c.erased), InvalidCastError) << c.what;
    }
    // Null has no shape to compare and comes back as a null delegate.
    EXPECT_TRUE(Delegate<void(ObjectRef)>::From(nullptr).IsNull());

    // The framework spellings name the same types as void and object, so this shape counts as an
    // exact match.
    auto wide = Delegate<void(ObjectRef)>::From(ScriptDelegate("System.Void", {"System.Object"}, &seen));
    auto thing = std::make_shared<HostThing>();
    wide.Invoke(thing);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].GetObject<HostThing>(), thing);

    auto typed = Delegate<Text(const Text&, std::int32_t)>::From(
        ScriptDelegate("string", {"string", "int"}, &seen, Value("done")));
    // The recorded call returns a boxed "done", which must be unboxed to the declared Text result.
    EXPECT_EQ(typed.Invoke("x", 2), Text("done"));
    EXPECT_EQ(seen, (std::vector<Value>{Value("x"), Value(std::int32_t{2})}));

    // Combining across shapes is refused too.
    EXPECT_THROW(MulticastDelegate::Combine(ScriptDelegate("void", {"string"}, &seen),
                                            ScriptDelegate("void", {"object"}, &seen)),
                 ArgumentError);
}

// Guards: the erased invoke checks the argument count and unboxes exactly, so a bridge bug is loud.
TEST(Delegate, ErasedInvokeChecksArguments) {
    std::int32_t got = 0;
    Action typed([&](std::int32_t n) { got = n; });
    // Refers to the delegate held inside typed, so typed must stay alive while this is used.
    const MulticastDelegate& erased = typed.Erased();
    EXPECT_EQ(erased.GetShape().ToString(), "void(int)");
    const Value one[] = {Value(std::int32_t{9})};
    erased.Invoke(one);
    EXPECT_EQ(got, 9);
    EXPECT_THROW(erased.Invoke({}), ArgumentError);
    // The number 9 would fit an int, but the boxed kind is long and no conversion is made.
    const Value wrongKind[] = {Value(std::int64_t{9})};
    EXPECT_THROW(erased.Invoke(wrongKind), InvalidCastError);
    // Null is refused as well; it does not turn into 0.
    const Value null[] = {Value()};
    EXPECT_THROW(erased.Invoke(null), InvalidCastError);
}

// Guards: an interface reference crosses as its host object and comes back as the interface.
TEST(Delegate, InterfaceArgumentsRoundTrip) {
    Ref<IEnumerator> received;
    Delegate<void(Ref<IEnumerator>)> take([&](Ref<IEnumerator> e) { received = std::move(e); });
    Ref<IEnumerator> routine = Idle();
    take.Invoke(routine);
    EXPECT_EQ(received, routine);
    take.Invoke(nullptr);
    EXPECT_EQ(received, nullptr);
    // A HostThing is an object but not an IEnumerator, so the conversion back to the interface
    // must raise instead of handing over null.
    const Value notEnumerator[] = {Value(std::make_shared<HostThing>())};
    EXPECT_THROW(take.Erased().Invoke(notEnumerator), InvalidCastError);
}

// Guards: a delegate boxed as a Value keeps its identity and equality.
TEST(Delegate, BoxesAsAnObject) {
    Action d(&StaticAppend);
    Value boxed(d.Erased().ToObject());
    // Compares with a delegate made separately, so the boxed values must be equal by function and
    // target, not by being one object.
    EXPECT_EQ(boxed, Value(Action(&StaticAppend).Erased().ToObject()));
    EXPECT_EQ(MulticastDelegate::FromObject(boxed.Get<ObjectRef>()), d.Erased());
    EXPECT_TRUE(MulticastDelegate::FromObject(nullptr).IsNull());
    // An object that is no delegate raises, so it cannot be mistaken for the null delegate that a
    // null reference gives.
    EXPECT_THROW(MulticastDelegate::FromObject(std::make_shared<HostThing>()), InvalidCastError);
}

}  // namespace
}  // namespace gh::lang
