// Out-of-line parts of the small core types: Object, Text, Bytes, Value, Coroutine, the contexts, and
// the message of a carried exception.
#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "platform/lang/Coroutine.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/SynchronizationContext.hpp"

namespace gh::lang {

std::string MessageOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers below
        // sort it by type. The returned string is a copy of the text, so it outlives the
        // exception.
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string Object::TypeName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // With a null buffer argument, __cxa_demangle allocates the result with malloc. It is
    // therefore released with free, and only after name has copied it; when demangling fails, the
    // mangled name is used and free(nullptr) does nothing.
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    return name;
}

Text Object::ToString() const {
    return Text(TypeName());
}

const Text& Text::Empty() {
    // Built on the first call and shared from then on; C++ makes this initialization thread-safe,
    // and the reference stays valid until static destruction at exit.
    static const Text empty(std::string_view{});
    return empty;
}

namespace {

// `text` padded with `pad` to `totalWidth` code points, on the left or the right.
Text Padded(const Text& text, std::int32_t totalWidth, char16_t pad, bool left) {
    // Str() runs first, so a null text raises NullReferenceError whatever the width and pad are.
    const std::string& s = text.Str();
    const char* side = left ? "pad text on the left" : "pad text on the right";
    if (totalWidth < 0) {
        throw ArgumentError(std::string("Failed to ") + side + ": the width " + std::to_string(totalWidth) +
                            " is negative.");
    }
    // Half of a surrogate pair is no code point and has no valid UTF-8 form, so it is refused even
    // when no padding would be needed.
    if (pad >= 0xD800 && pad <= 0xDFFF) {
        throw ArgumentError(std::string("Failed to ") + side + ": the pad character is a lone surrogate.");
    }
    std::int64_t count = 0;
    for (unsigned char c : s) {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is stored as C3
        // A9 and counts as one.
        count += (c & 0xC0) != 0x80;
    }
    // Text that is already wide enough comes back whole; padding never shortens it.
    if (count >= totalWidth) {
        return text;
    }
    std::string unit;
    // Encodes pad as UTF-8 once. A char16_t outside the surrogates needs at most three bytes:
    // U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC.
    if (pad < 0x80) {
        unit += static_cast<char>(pad);
    } else if (pad < 0x800) {
        unit += static_cast<char>(0xC0 | (pad >> 6));
        unit += static_cast<char>(0x80 | (pad & 0x3F));
    } else {
        unit += static_cast<char>(0xE0 | (pad >> 12));
        unit += static_cast<char>(0x80 | ((pad >> 6) & 0x3F));
        unit += static_cast<char>(0x80 | (pad & 0x3F));
    }
    std::string padding;
    // One unit for each missing code point: "7" padded on the left with '0' to width 3 gets two
    // and becomes "007".
    for (std::int64_t i = count; i < totalWidth; ++i) {
        padding += unit;
    }
    return Text(left ? padding + s : s + padding);
}

}  // namespace

Text Text::PadLeft(std::int32_t totalWidth, char16_t pad) const {
    return Padded(*this, totalWidth, pad, true);
}

Text Text::PadRight(std::int32_t totalWidth, char16_t pad) const {
    return Padded(*this, totalWidth, pad, false);
}

const std::string& Text::Str() const {
    if (!s_) {
        throw NullReferenceError("Failed to read text: it is null.");
    }
    return *s_;
}

std::vector<std::uint8_t>& Bytes::Vector() const {
    if (!p_) {
        throw NullReferenceError("Failed to read byte array: it is null.");
    }
    return *p_;
}

// A null array raises NullReferenceError through Vector() before the index is looked at. The index
// is unsigned, so a negative number converted to it turns huge and fails the same check.
std::uint8_t& Bytes::At(std::size_t i) const {
    auto& v = Vector();
    if (i >= v.size()) {
        throw IndexOutOfRangeError("Failed to index byte array: " + std::to_string(i) + " is outside 0.." +
                                   std::to_string(v.size()) + ".");
    }
    return v[i];
}

const char* Value::KindName(Kind k) noexcept {
    switch (k) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Int32:
            return "int";
        case Kind::UInt32:
            return "uint";
        case Kind::Int64:
            return "long";
        case Kind::UInt64:
            return "ulong";
        case Kind::Float:
            return "float";
        case Kind::Double:
            return "double";
        case Kind::Char:
            return "char";
        case Kind::Text:
            return "string";
        case Kind::Bytes:
            return "byte[]";
        case Kind::Object:
            return "object";
    }
    return "?";
}

bool operator==(const Value& a, const Value& b) {
    // Different kinds are never equal, even int 1 and long 1. This check also ensures that
    // std::get below finds an ObjectRef in b.
    if (a.v_.index() != b.v_.index()) {
        return false;
    }
    // Objects are compared through ObjectEquals instead of the variant's own comparison, which
    // serves the other kinds.
    if (const auto* o = std::get_if<ObjectRef>(&a.v_)) {
        return ObjectEquals(*o, std::get<ObjectRef>(b.v_));
    }
    return a.v_ == b.v_;
}

void Coroutine::Reset() {
    throw NotSupportedError("Failed to reset routine: a coroutine cannot restart.");
}

namespace {
// Each thread has its own current context, null until set there. The pointer does not own the
// context, so whoever sets it must replace it before the context is destroyed.
thread_local SynchronizationContext* tCurrentContext = nullptr;
}

SynchronizationContext* SynchronizationContext::Current() noexcept {
    return tCurrentContext;
}
void SynchronizationContext::SetCurrent(SynchronizationContext* context) noexcept {
    tCurrentContext = context;
}

void PostQueue::Post(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(callback));
}

// Runs the callbacks queued so far on the calling thread, in the order they were posted.
std::size_t PostQueue::Drain(const std::function<void(std::exception_ptr)>& onError) {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole queue under the lock and runs it after release, so a callback may call
        // Post without deadlocking. What it posts waits for the next Drain, which keeps a callback
        // that reposts itself from looping here forever.
        batch.swap(queue_);
    }
    for (auto& callback : batch) {
        try {
            callback();
        } catch (...) {
            // A failing callback does not stop those after it; without a handler its error is
            // dropped. onError itself must not throw, since that would leave Drain and lose the
            // rest of the batch.
            if (onError) {
                onError(std::current_exception());
            }
        }
    }
    // Counts callbacks that threw as well.
    return batch.size();
}

// A batch that Drain has already taken is no longer counted, even while its callbacks are still
// running.
std::size_t PostQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace gh::lang
