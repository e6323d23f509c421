// The query routine is a C++ coroutine that takes the request by Ref, so the request lives while the
// routine does. Hazard: a second run (a restart before the task's next step) writes `request` and the
// handle; each attempt therefore keeps its own Ref to the request it sent, and OnStart stops the query
// routine of the earlier run before it starts a new one.
#include "tasks/MURLRequest.hpp"

#include <string>

#include "platform/engine/Log.hpp"
#include "platform/engine/Random.hpp"
#include "platform/engine/Routine.hpp"
#include "platform/engine/Time.hpp"
#include "platform/engine/Uri.hpp"
#include "platform/engine/WebForm.hpp"
#include "platform/engine/WebRequest.hpp"
#include "platform/engine/YieldInstruction.hpp"
#include "platform/vm/ScriptType.hpp"
#include "tasks/JsonDecode.hpp"

namespace gh::tasks {

// One buffer shared by all requests. Its content matters only inside SendAttempt, which clears it
// before use and copies it into the address before returning, so no text has to survive a yield.
std::string MURLRequest::sb;

namespace {

// The default of a type: zero or false for the number and flag words, null for everything else.
lang::Value DefaultOf(const vm::DomainType& type) {
    // The names must match exactly; a type outside these seven, even another number type, gives
    // null.
    const std::string& name = type.FullName();
    if (name == "bool") {
        return lang::Value(false);
    }
    if (name == "int") {
        return lang::Value(std::int32_t{0});
    }
    if (name == "uint") {
        return lang::Value(std::uint32_t{0});
    }
    if (name == "long") {
        return lang::Value(std::int64_t{0});
    }
    if (name == "ulong") {
        return lang::Value(std::uint64_t{0});
    }
    if (name == "float") {
        return lang::Value(0.0f);
    }
    if (name == "double") {
        return lang::Value(0.0);
    }
    return {};
}

void Append(std::string& out, const lang::Text& text) {
    // A null value is treated like an empty one: key a with a null value gives "&a=".
    if (!text.IsNull()) {
        out += text.View();
    }
}

}  // namespace

lang::Ref<MURLRequest> MURLRequest::Query(const lang::Text& url) {
    return std::make_shared<MURLRequest>()->StartQuery(url);
}

lang::Ref<MURLRequest> MURLRequest::StartQuery(const lang::Text& url) {
    // Stored even when the task is busy: a running query reads the address again at its next
    // attempt.
    url_ = url;
    if (!busying()) {
        // Starting on the next frame lets setters chained after Query, such as SetPost, take
        // effect before the first attempt reads them.
        SetStart(true);
    }
    return std::static_pointer_cast<MURLRequest>(Self());
}

// Each setter stores its value and returns the request for chaining. Post, Params, RandomSuffix
// and Timeout are read anew by each attempt, so a change during a run reaches the next retry,
// while RetryTimes is read once when the query begins.
#define GH_TASKS_FLUENT(Name, Type, Member)                   \
    lang::Ref<MURLRequest> MURLRequest::Name(Type value) {    \
        Member = value;                                       \
        return std::static_pointer_cast<MURLRequest>(Self()); \
    }
GH_TASKS_FLUENT(SetPost, bool, Post)
GH_TASKS_FLUENT(SetParams, const ParamArray&, Params)
GH_TASKS_FLUENT(SetRandomSuffix, bool, RandomSuffix)
GH_TASKS_FLUENT(SetTimeout, std::int32_t, Timeout)
GH_TASKS_FLUENT(SetRetryTimes, std::int32_t, RetryTimes)
GH_TASKS_FLUENT(SetAutoDispose, bool, AutoDispose)
GH_TASKS_FLUENT(SetCustomDatas, const ObjectArray&, customDatas_)
#undef GH_TASKS_FLUENT

lang::Value MURLRequest::FromJson(const vm::DomainType& type) const noexcept {
    // Callers cannot tell a failed decode from a real default: for an int, both unreadable text
    // and the text 0 give 0.
    try {
        if (text_.IsNullOrEmpty()) {
            return DefaultOf(type);
        }
        return DecodeJson(text_, type);
    } catch (...) {
        // DefaultOf could raise as well, and an exception leaving a noexcept function would
        // terminate the program.
        try {
            return DefaultOf(type);
        } catch (...) {
            return {};
        }
    }
}

void MURLRequest::OnStart() {
    isNetworkError = false;
    isHttpError = false;
    // A run restarted before the task's next step skipped its OnStop: end its query routine here.
    if (routine_) {
        StopRoutineOnSingleton(std::exchange(routine_, nullptr));
        if (request && !request->IsDone()) {
            request->Abort();
        }
    }
    // With an empty url the routine ends inside this call, and the assignment then stores the
    // handle of an ended routine, which is harmless to stop.
    routine_ = StartRoutineOnSingleton(RunQuery(std::static_pointer_cast<MURLRequest>(Self())));
}

void MURLRequest::OnStop() {
    // RunQuery clears the handle before it finishes, so a live routine found here belongs to a
    // query cut short by Stop.
    if (routine_) {
        StopRoutineOnSingleton(routine_);
    }
    routine_.reset();
    if (request && !request->IsDone()) {
        request->Abort();  // never raises
    }
}

void MURLRequest::OnDispose() {
    if (request) {
        request->Dispose();  // never raises
        request.reset();
    }
    // This runs after the finished callbacks, so they can still read the response. Afterwards
    // FromJson finds no text and gives the type's default, and a new run needs its url and Params
    // set again.
    if (AutoDispose) {
        url_ = lang::Text();
        Params.reset();
        text_ = lang::Text();
        customDatas_.reset();
        rawData_ = lang::Bytes();
    }
}

lang::Value MURLRequest::SendAttempt() {
    std::string address(url_.View());
    // The '?' is added in both cases because each parameter brings its own leading '&': at frame
    // 120 the pair a=1 gives "?r=120&a=1", and without the suffix "?&a=1".
    if (RandomSuffix) {
        address += "?r=";
        address += std::to_string(engine::Time::FrameCount());
    } else {
        address += '?';
    }
    engine::WebForm form;
    const bool hasParams = Params && Params->Length() > 0;
    if (hasParams && Post) {
        for (const lang::Ref<TextPair>& pair : Params->Items()) {
            lang::ThrowIfNull(pair == nullptr, "Params");
            form.AddField(pair->Item1, pair->Item2);
        }
    } else if (hasParams) {
        sb.clear();
        const auto& pairs = Params->Items();
        // The address takes the pairs from last to first, while the form above keeps their order:
        // a=1, b=2 becomes "&b=2&a=1".
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            lang::ThrowIfNull(*it == nullptr, "Params");
            sb += '&';
            Append(sb, (*it)->Item1);
            sb += '=';
            Append(sb, (*it)->Item2);
        }
        address += sb;
    }
    engine::Log::Info(address);
    const engine::Uri uri{lang::Text(address)};
    if (!Post) {
        request = engine::WebRequest::Get(uri.AbsoluteUri());
    } else if (hasParams) {
        request = engine::WebRequest::Post(uri.AbsoluteUri(), form);
    } else {
        request = engine::WebRequest::Post(uri.AbsoluteUri());
    }
    // Zero or a negative value leaves the request's own timeout as it was made.
    if (Timeout > 0) {
        request->SetTimeout(Timeout);
    }
    return lang::Value(lang::AsObject(request->Send()));
}

lang::Ref<lang::Coroutine> MURLRequest::RunQuery(lang::Ref<MURLRequest> self) {
    MURLRequest& r = *self;
    if (r.url_.IsNullOrEmpty()) {
        // Cleared before the finish, so that the end steps do not try to stop a routine that is
        // ending by itself.
        r.routine_.reset();
        r.SetFinished(false);
        co_return;
    }
    // RetryTimes counts the tries after the first: 2 gives 3 attempts, and -1 gives none. The
    // unsigned addition avoids signed overflow; the largest int wraps to a negative total, which
    // also gives no attempt.
    const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.RetryTimes) + 1u);
    std::int32_t counter = 0;
    for (;;) {
        // Reached after the last attempt has failed, or at once when the total is 0 or less.
        if (counter >= total) {
            r.routine_.reset();
            r.SetFinished(!r.rawData_.IsNull());
            co_return;
        }
        ++counter;
        // SendAttempt stores the new request in `request` before sending it. The yielded operation
        // makes the routine wait, so the lines below look at a completed request.
        co_yield r.SendAttempt();
        const lang::Ref<engine::WebRequest> attempt = r.request;
        r.isNetworkError = attempt->IsConnectionError();
        r.isHttpError = attempt->IsProtocolError();
        // An error answer from the server is retried just like a failed connection.
        if (!r.isNetworkError && !r.isHttpError) {
            r.rawData_ = attempt->ResponseBytes();
            r.text_ = attempt->ResponseText();
            r.routine_.reset();
            // An answer without error flags ends the run even when its bytes are null: that counts
            // as a failed finish but is not retried.
            r.SetFinished(!r.rawData_.IsNull());
            co_return;
        }
        // Waits only between attempts: RetryTimes 2 gives at most two waits, each of a random
        // length from 0.5 to 2 s in real time, so a paused time scale does not hold them up.
        if (counter < total) {
            co_yield lang::Value(lang::ObjectRef(
                std::make_shared<engine::WaitForSecondsRealtime>(engine::Random::Range(0.5f, 2.0f))));
        }
        // Each retry makes a new request, so the failed one is released here. After the last
        // failure OnStop and OnDispose therefore find no request to abort or dispose.
        attempt->Dispose();
        r.request.reset();
    }
}

}  // namespace gh::tasks
