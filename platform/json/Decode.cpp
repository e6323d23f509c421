// Decoding streams: nlohmann-json's SAX parser (iterative, so deep texts cost heap, not stack) hands each
// token to a Decoder, which keeps one frame per open array or object and builds the target as the tokens
// come: an object is made at its '{' (so its constructor runs before its keys are written), each value is
// converted and written as it arrives, and an array's elements are collected and made into the collection
// at its ']'. Values under unknown keys are read into skipping frames, which still count nesting and keys.
// Frames are kept for reuse between containers of one call.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/Json.hpp"
#include "platform/json/detail/Targets.hpp"
#include "platform/lang/Array.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Sequence.hpp"

namespace gh::json {

namespace {

using detail::Kind;
using detail::Member;
using detail::Target;
using lang::Value;

// One scalar token.
struct Scalar {
    // The default makes a plain `Scalar{}` the null token. Apart from `type`, only the field that
    // belongs to the type is filled in. `number` and `text` refer to the parser's buffers, so a
    // Scalar must not outlive the callback that made it.
    enum class Type { Null, Bool, Int, UInt, Float, String } type = Type::Null;
    bool flag = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string_view number;      // Float: the number as written
    std::string* text = nullptr;  // String: the parser's text, taken over
};

// Wording for error messages. A string's content is left out, and a float is shown as it was
// written: 1.10 stays "1.10", where std::to_string would give "1.100000".
std::string Describe(const Scalar& s) {
    switch (s.type) {
        case Scalar::Type::Null:
            return "null";
        case Scalar::Type::Bool:
            return s.flag ? "true" : "false";
        case Scalar::Type::Int:
            return "the number " + std::to_string(s.i);
        case Scalar::Type::UInt:
            return "the number " + std::to_string(s.u);
        case Scalar::Type::Float:
            return "the number " + std::string(s.number);
        case Scalar::Type::String:
            return "a string";
    }
    return "a value";
}

bool IsNumber(const Scalar& s) {
    return s.type == Scalar::Type::Int || s.type == Scalar::Type::UInt || s.type == Scalar::Type::Float;
}

// Callers test IsNumber first; any other token would give 0. Integers past 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
double DoubleOf(const Scalar& s) {
    switch (s.type) {
        case Scalar::Type::Int:
            return static_cast<double>(s.i);
        case Scalar::Type::UInt:
            return static_cast<double>(s.u);
        default:
            return s.f;
    }
}

// A whole number as sign and magnitude; `huge` past 64 bits of magnitude.
struct Whole {
    // When `huge` is set the magnitude is left at 0, so `huge` has to be tested before the
    // magnitude is used.
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool huge = false;
};

// The number's whole value; false for a number with a fraction.
bool WholeOf(const Scalar& s, Whole& w) {
    switch (s.type) {
        case Scalar::Type::Int:
            w.negative = s.i < 0;
            // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does
            // not fit a signed 64-bit integer; `-s.i` would overflow there.
            w.magnitude = w.negative ? 0 - static_cast<std::uint64_t>(s.i) : static_cast<std::uint64_t>(s.i);
            return true;
        case Scalar::Type::UInt:
            w.magnitude = s.u;
            return true;
        default:
            break;
    }
    // The value decides, not the spelling: 3.0 and 1e3 count as whole, 2.5 does not.
    if (std::trunc(s.f) != s.f) {
        return false;
    }
    const double m = std::fabs(s.f);
    w.negative = s.f < 0;
    // The test comes before the cast because converting a double of 2^64 or more to uint64_t is
    // undefined.
    w.huge = m >= 18446744073709551616.0;  // 2^64
    w.magnitude = w.huge ? 0 : static_cast<std::uint64_t>(m);
    return true;
}

// Each token that brings a value takes the same path: Next finds its target from the innermost
// open frame, the value is converted or built, Store writes it into that frame, and Advance moves
// an array's index on. A decoder serves one text, as neither its depth nor its result is reset.
class Decoder {
  public:
    using json = nlohmann::json;

    // Both are kept by reference and must outlive the decoder.
    Decoder(detail::Targets& targets, Target& root) : targets_(targets), root_(root) {}

    // Moves the result out, so it is called once, after the parse has returned.
    Value TakeResult() { return std::move(result_); }

    // --- The SAX interface ---
    bool null() { return OnScalar(Scalar{}); }
    bool boolean(bool v) {
        Scalar s;
        s.type = Scalar::Type::Bool;
        s.flag = v;
        return OnScalar(s);
    }
    // The parser sends negative whole numbers here and the others to number_unsigned. Those too
    // large for 64 bits arrive as number_float, so a whole-number target must be ready for floats
    // as well.
    bool number_integer(json::number_integer_t v) {
        Scalar s;
        s.type = Scalar::Type::Int;
        s.i = v;
        return OnScalar(s);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Scalar s;
        s.type = Scalar::Type::UInt;
        s.u = v;
        return OnScalar(s);
    }
    bool number_float(json::number_float_t v, const json::string_t& written) {
        Scalar s;
        s.type = Scalar::Type::Float;
        s.f = v;
        s.number = written;
        return OnScalar(s);
    }
    // The parser lets its string be changed, so Convert can move the text out instead of copying
    // it.
    bool string(json::string_t& v) {
        Scalar s;
        s.type = Scalar::Type::String;
        s.text = &v;
        return OnScalar(s);
    }
    bool binary(json::binary_t&) { return true; }  // JSON texts hold none

    bool start_object(std::size_t) {
        // Next, the depth check and the making of the object all come before Push. Until then the
        // innermost frame is the parent, so a failure's path names the place of this object.
        Target* t = Next();
        CheckDepth();
        Frame::Role role = Frame::Role::Skip;
        Ref<vm::ScriptObject> script;
        lang::ObjectRef host;
        if (t) {
            if (t->kind == Kind::ScriptType) {
                role = Frame::Role::Script;
                script = targets_.GetDomain().Instantiate(t->script);
            } else if (t->kind == Kind::HostClass) {
                if (!t->make) {
                    Fail(Path(depth_), "'" + t->name + "' has no parameterless constructor");
                }
                role = Frame::Role::Host;
                host = t->make->invoke(nullptr, {}, {}).Get<lang::ObjectRef>();
            } else {
                // Mismatch does not return, so a frame keeps the Skip role only when there is no
                // target.
                Mismatch(*t, "an object");
            }
        }
        Frame& f = Push(role, true, t);
        f.script = std::move(script);
        f.host = std::move(host);
        return true;
    }

    // Comes only inside an open object, so there is at least one frame.
    bool key(json::string_t& k) {
        Frame& f = frames_[depth_ - 1];
        if (!f.keys.insert(k).second) {
            // `f.key` still holds the previous key here, so the path stops at the object's own
            // place and the new key is appended. For a second "b" in {"a":{"b":1,"b":2}} that
            // gives "$.a" + ".b".
            Fail(Path(depth_ - 1) + "." + k, "the key appears twice");
        }
        f.key = std::move(k);
        // A skipped frame has no target to search. A null member makes Next return null, which
        // skips the value that follows.
        f.member = f.role == Frame::Role::Script || f.role == Frame::Role::Host
                       ? targets_.FindMember(*f.target, f.key)
                       : nullptr;
        return true;
    }

    bool end_object() {
        Frame& f = frames_[depth_ - 1];
        const bool kept = f.role != Frame::Role::Skip;
        // The object is taken out before Pop resets the frame's handles. Store comes after Pop,
        // when the parent is the innermost frame again, so the parent receives the object with its
        // keys already written.
        Value v = f.role == Frame::Role::Script ? Value(std::move(f.script)) : Value(std::move(f.host));
        Pop();
        if (kept) {
            Store(v);
        }
        Advance();
        return true;
    }

    bool start_array(std::size_t) {
        Target* t = Next();
        CheckDepth();
        Frame::Role role = Frame::Role::Skip;
        Target* element = nullptr;
        if (t) {
            switch (t->kind) {
                case Kind::Object:
                    role = Frame::Role::Items;
                    // The elements of an `object` array are `object` again, so arrays nested to
                    // any permitted depth work without a declared element type.
                    element = t;
                    break;
                case Kind::Bytes:
                    role = Frame::Role::Items;
                    element = &targets_.ByteElement();
                    break;
                case Kind::Collection:
                    // Checked at '[' so that it fails before any element is read, and so that
                    // MakeCollection can use `make` and `add` untested. Only lists need `add`; the
                    // other collections are filled by index.
                    if (!t->make || (t->collection->isList && !t->add)) {
                        Fail(Path(depth_), "'" + t->name + "' cannot be made");
                    }
                    role = Frame::Role::Items;
                    element = &targets_.ElementOf(*t);
                    break;
                default:
                    Mismatch(*t, "an array");
            }
        }
        Frame& f = Push(role, false, t);
        f.element = element;
        return true;
    }

    bool end_array() {
        Frame& f = frames_[depth_ - 1];
        Value v;
        const bool kept = f.role != Frame::Role::Skip;
        // A skipped frame has a null target, which MakeCollection would dereference.
        if (kept) {
            v = MakeCollection(f);
        }
        Pop();
        if (kept) {
            Store(v);
        }
        Advance();
        return true;
    }

    // Throws instead of returning false, so a syntax error leaves the parser as the same
    // FormatError as a value that does not fit.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        std::string reason = e.what();
        if (const std::size_t at = reason.find(": "); at != std::string::npos) {
            reason.erase(0, at + 2);  // the "[json.exception...] parse error at line L, column C" prefix
        }
        // Raise adds its own full stop.
        if (!reason.empty() && reason.back() == '.') {
            reason.pop_back();
        }
        Raise("at byte " + std::to_string(position) + ": " + reason);
    }

  private:
    // Script and Host frames use `script` or `host`, with `key` and `member`; Items frames use
    // `element`, `items` and `count`. Skipped frames still fill `key`, `keys` and `count`, so
    // duplicate keys are caught there and Path can name places inside them.
    struct Frame {
        enum class Role { Script, Host, Items, Skip };
        Role role = Role::Skip;
        bool isObject = false;
        Target* target = nullptr;   // the container's target; null when skipped
        Target* element = nullptr;  // Items: the elements' target
        Ref<vm::ScriptObject> script;
        lang::ObjectRef host;
        std::vector<Value> items;
        std::size_t count = 0;  // arrays: the elements so far
        std::string key;        // objects: the key of the value that comes
        Member* member = nullptr;
        std::unordered_set<std::string> keys;
    };

    // The target of the value that comes next; null when it is skipped (no frame, or an unknown key).
    Target* Next() {
        if (depth_ == 0) {
            return &root_;
        }
        Frame& f = frames_[depth_ - 1];
        switch (f.role) {
            case Frame::Role::Script:
            case Frame::Role::Host:
                return f.member ? f.member->target : nullptr;
            case Frame::Role::Items:
                return f.element;
            case Frame::Role::Skip:
                break;
        }
        return nullptr;
    }

    bool OnScalar(const Scalar& s) {
        if (Target* t = Next()) {
            // Convert runs before Advance, so `count` is still this element's index if it fails:
            // [1, 2.5] into whole numbers is reported at "$[1]".
            Store(Convert(*t, s));
        }
        Advance();
        return true;
    }

    // Writes a decoded value where it goes: the result, an object's key or an array's next element.
    void Store(const Value& v) {
        if (depth_ == 0) {
            result_ = v;
            return;
        }
        Frame& f = frames_[depth_ - 1];
        switch (f.role) {
            case Frame::Role::Script:
                f.script->SetField(f.key, v);
                break;
            case Frame::Role::Host:
                f.member->host->set(f.host, v);
                break;
            case Frame::Role::Items:
                f.items.push_back(v);
                break;
            case Frame::Role::Skip:
                break;
        }
    }

    // Has to run exactly once for each finished value, skipped ones included, or the later indexes
    // in error paths would be off. Objects need no count, since their keys name the place.
    void Advance() {
        if (depth_ > 0 && !frames_[depth_ - 1].isObject) {
            ++frames_[depth_ - 1].count;
        }
    }

    Value MakeCollection(Frame& f) {
        const Target& t = *f.target;
        if (t.kind == Kind::Object) {
            // Moving the elements out is fine although the frame is reused: Push clears `items`.
            return Value(std::make_shared<lang::Array<Value>>(std::move(f.items)));
        }
        if (t.kind == Kind::Bytes) {
            lang::Bytes bytes(f.items.size());
            for (std::size_t i = 0; i < f.items.size(); ++i) {
                // Reads uint32_t because that is the form in which Convert yields a byte.
                bytes.Span()[i] = static_cast<std::uint8_t>(f.items[i].Get<std::uint32_t>());
            }
            return Value(std::move(bytes));
        }
        if (t.collection->isList) {
            // A list starts empty and grows by one call of its add method per element, in the
            // order of the text.
            const lang::ObjectRef list = t.make->invoke(nullptr, {}, {}).Get<lang::ObjectRef>();
            for (const Value& item : f.items) {
                t.add->invoke(list, std::span(&item, 1), {});
            }
            return Value(list);
        }
        // Other collections are made at their full length and then filled by index. The cast to a
        // reference throws std::bad_cast if the object made is no Sequence.
        const Value length(static_cast<std::int32_t>(f.items.size()));
        const lang::ObjectRef array =
            t.make->invoke(nullptr, std::span(&length, 1), {}).Get<lang::ObjectRef>();
        auto& sequence = dynamic_cast<lang::Sequence&>(*array);
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            sequence.SetAt(static_cast<std::int64_t>(i), f.items[i]);
        }
        return Value(array);
    }

    // The value of scalar `s` as target `t` holds it; raises FormatError when it does not fit.
    Value Convert(const Target& t, const Scalar& s) {
        using T = Scalar::Type;
        switch (t.kind) {
            case Kind::Object:
                // With no declared type, a whole number takes the first of int32, int64 and uint64
                // that holds it: 5 becomes int32, 3000000000 int64 and 18446744073709551615
                // uint64. A number written as 1.0 stays a double.
                switch (s.type) {
                    case T::Null:
                        return {};
                    case T::Bool:
                        return Value(s.flag);
                    case T::Int:
                        return s.i >= INT32_MIN && s.i <= INT32_MAX ? Value(static_cast<std::int32_t>(s.i))
                                                                    : Value(s.i);
                    case T::UInt:
                        return s.u <= INT32_MAX   ? Value(static_cast<std::int32_t>(s.u))
                               : s.u <= INT64_MAX ? Value(static_cast<std::int64_t>(s.u))
                                                  : Value(s.u);
                    case T::Float:
                        return Value(s.f);
                    case T::String:
                        return Value(lang::Text(std::move(*s.text)));
                }
                break;
            case Kind::Bool:
                if (s.type == T::Bool) {
                    return Value(s.flag);
                }
                break;
            case Kind::Int:
                // The lower limit is passed as a magnitude: -2147483648 has magnitude 0x80000000
                // and fits, -2147483649 does not. WholeIn returns -1 as 64 one bits, which the
                // cast narrows to -1.
                return Value(static_cast<std::int32_t>(WholeIn(t, s, 0x80000000u, INT32_MAX)));
            case Kind::UInt:
                // A lower magnitude of 0 turns away every negative number.
                return Value(static_cast<std::uint32_t>(WholeIn(t, s, 0, UINT32_MAX)));
            case Kind::Long:
                return Value(static_cast<std::int64_t>(WholeIn(t, s, std::uint64_t{1} << 63, INT64_MAX)));
            case Kind::ULong:
                return Value(WholeIn(t, s, 0, UINT64_MAX));
            case Kind::Char:
                // A char is read from its numeric code, so 65 gives 'A'; the string "A" is a
                // mismatch.
                return Value(static_cast<char16_t>(WholeIn(t, s, 0, 0xFFFF)));
            case Kind::Byte:
                return Value(static_cast<std::uint32_t>(WholeIn(t, s, 0, 0xFF)));
            case Kind::Float:
                if (IsNumber(s)) {
                    const double d = DoubleOf(s);
                    // Tested first because casting a double beyond float's range is undefined.
                    // 1e39 fails here, while a tiny value such as 1e-50 just rounds to 0.
                    if (std::fabs(d) > FLT_MAX) {
                        Fail(Path(depth_), Describe(s) + " is outside the range of 'float'");
                    }
                    return Value(static_cast<float>(d));
                }
                break;
            case Kind::Double:
                if (IsNumber(s)) {
                    return Value(DoubleOf(s));
                }
                break;
            case Kind::String:
                if (s.type == T::String) {
                    return Value(lang::Text(std::move(*s.text)));
                }
                break;
            default:
                break;
        }
        // Null becomes an empty Value for strings, collections and classes, but not for plain
        // values. The plain kinds are listed by exclusion, so a new one has to be added here or
        // null would be accepted for it.
        if (s.type == T::Null && t.kind != Kind::Bool && !IsWholeKind(t.kind) && t.kind != Kind::Float &&
            t.kind != Kind::Double) {
            return {};
        }
        Mismatch(t, Describe(s));
    }

    static bool IsWholeKind(Kind k) {
        return k == Kind::Int || k == Kind::UInt || k == Kind::Long || k == Kind::ULong || k == Kind::Char ||
               k == Kind::Byte;
    }

    // The whole number `s` as an unsigned 64-bit pattern (two's complement for negatives) when it lies
    // within -minMagnitude..max; raises FormatError otherwise.
    std::uint64_t WholeIn(const Target& t, const Scalar& s, std::uint64_t minMagnitude, std::uint64_t max) {
        if (!IsNumber(s)) {
            Mismatch(t, Describe(s));
        }
        Whole w;
        if (!WholeOf(s, w)) {
            Fail(Path(depth_), Describe(s) + " is not a whole number, as '" + t.name + "' needs");
        }
        // For a byte, 256 fails as 256 > 255. For an int, -5 has magnitude 5, passes, and is
        // returned as 2^64 - 5.
        if (w.huge || (w.negative ? w.magnitude > minMagnitude : w.magnitude > max)) {
            Fail(Path(depth_), Describe(s) + " is outside the range of '" + t.name + "'");
        }
        return w.negative ? 0 - w.magnitude : w.magnitude;
    }

    [[noreturn]] void Mismatch(const Target& t, const std::string& got) {
        // A member whose type cannot be decoded raises only when a value comes for it; absent or
        // null, it does no harm.
        if (t.kind == Kind::Missing) {
            Fail(Path(depth_),
                 "'" + t.name + "' is no type that a value can be decoded into, and " + got + " came for it");
        }
        // Compares with the exact words start_object passes, so the two must change together. An
        // `object` target takes scalars and arrays, but an object in the text names no class to
        // make.
        if (t.kind == Kind::Object && got == "an object") {
            Fail(Path(depth_), "an object needs a declared type, and 'object' is none");
        }
        Fail(Path(depth_), "expected '" + t.name + "', got " + got);
    }

    void CheckDepth() {
        // Runs before Push, so exactly kMaxDepth containers may be open at once. Skipped ones
        // count too.
        if (depth_ >= static_cast<std::size_t>(kMaxDepth)) {
            Fail(Path(depth_), "the nesting is deeper than " + std::to_string(kMaxDepth));
        }
    }

    // "$", then for each of the first `levels` frames its key or index.
    std::string Path(std::size_t levels) const {
        // With all three frames open, the value of "b" in {"a":[1,2,{"b":3}]} is at "$.a[2].b".
        std::string path = "$";
        for (std::size_t i = 0; i < levels; ++i) {
            const Frame& f = frames_[i];
            if (f.isObject) {
                path += '.';
                path += f.key;
            } else {
                path += '[' + std::to_string(f.count) + ']';
            }
        }
        return path;
    }

    [[noreturn]] void Fail(const std::string& path, const std::string& reason) {
        Raise("at '" + path + "': " + reason);
    }

    // Every failure found by the decoder passes through here. The closing full stop is added here,
    // so reasons are written without one.
    [[noreturn]] void Raise(const std::string& where) {
        throw lang::FormatError("Failed to decode JSON into '" + root_.name + "': " + where + ".");
    }

    // Growing `frames_` may move the frames, so a Frame& taken earlier must not be used after a
    // Push. The clears leave the buffers for reuse. `script` and `host` are not touched because
    // Pop has already emptied them.
    Frame& Push(Frame::Role role, bool isObject, Target* target) {
        if (depth_ == frames_.size()) {
            frames_.emplace_back();
        }
        Frame& f = frames_[depth_++];
        f.role = role;
        f.isObject = isObject;
        f.target = target;
        f.element = nullptr;
        f.count = 0;
        f.member = nullptr;
        f.key.clear();
        f.keys.clear();
        f.items.clear();
        return f;
    }

    // Drops the handles at once, so that a spare frame keeps no object alive; Push resets the
    // rest. The frame itself stays in the vector, so references to it remain valid.
    void Pop() {
        Frame& f = frames_[--depth_];
        f.script.reset();
        f.host.reset();
    }

    detail::Targets& targets_;
    Target& root_;
    std::vector<Frame> frames_;
    // Frames below this index are open, the innermost at `depth_ - 1`; those from it on are spare.
    std::size_t depth_ = 0;
    Value result_;
};

}  // namespace

lang::Value Decode(const Ref<vm::DomainType>& type, std::string_view text) {
    lang::ThrowIfNull(!type, "type");
    // The type can outlive its domain, so the domain may be null here. The Ref then keeps it alive
    // for the whole decode.
    const Ref<vm::Domain> domain = type->GetDomain();
    if (!domain) {
        throw lang::InvalidOperationError("Failed to decode JSON into '" + type->FullName() +
                                          "': its domain has gone.");
    }
    // Held until the function returns, so the constructors and setters that decoding runs are
    // called under the domain's lock.
    const auto lock = domain->Lock();
    detail::Targets targets(*domain);
    Decoder decoder(targets, targets.Of(type));
    // The returned bool can be ignored: the handlers return true or throw. The parser also demands
    // the end of the text after the value, so trailing content is a syntax error.
    nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &decoder);
    return decoder.TakeResult();
}

lang::Value DefaultOf(const Ref<vm::DomainType>& type) {
    lang::ThrowIfNull(!type, "type");
    if (!type->IsHostType()) {
        return {};
    }
    const vm::HostClass& cls = static_cast<const vm::HostType&>(*type).Class();
    // A class whose name is no known word counts as HostClass and reaches the default case, where
    // a value record gets one from its factory and the others an empty Value.
    switch (detail::WordKind(cls.FullName()).value_or(Kind::HostClass)) {
        case Kind::Bool:
            return Value(false);
        case Kind::Int:
            return Value(std::int32_t{0});
        case Kind::UInt:
            return Value(std::uint32_t{0});
        case Kind::Long:
            return Value(std::int64_t{0});
        case Kind::ULong:
            return Value(std::uint64_t{0});
        case Kind::Float:
            return Value(0.0f);
        case Kind::Double:
            return Value(0.0);
        case Kind::Char:
            return Value(char16_t{0});
        default:
            return cls.IsValueRecord() ? cls.DefaultRecord()() : Value();
    }
}

lang::Value DecodeOrDefault(const Ref<vm::DomainType>& type, const lang::Text& text) {
    lang::ThrowIfNull(!type, "type");
    // Empty text goes straight to the default, without the cost of a parse that could only throw.
    if (text.IsNullOrEmpty()) {
        return DefaultOf(type);
    }
    try {
        return Decode(type, text.View());
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the text, so it must not pass for a bad one.
        throw;
    } catch (...) {
        // Covers everything else that Decode throws, including errors from constructors and
        // setters and a domain that has gone. A half-filled object is dropped, so the caller gets
        // either the complete value or the default. A null type still raises, as it is checked
        // outside the try.
        return DefaultOf(type);
    }
}

}  // namespace gh::json
