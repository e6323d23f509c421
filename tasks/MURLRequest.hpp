// The web request task: GET or POST through the engine's web requests, with optional parameters, a
// time-out and retries, keeping the response for the finished callbacks. The attempts run as a second
// routine on LifecycleSingleton::Ins (the query routine), started by OnStart next to the task's own.
//
// What reaches the server: Url, then "?r=<frame count>" (or "?" alone with RandomSuffix off), always
// appended; a GET adds "&name=value" for each pair from the last to the first, unescaped; a POST sends
// the pairs as form fields in array order (no body without pairs). The address parser normalises the
// text (engine/Uri.hpp); the task escapes nothing.
//
// A run succeeds exactly when RawData is not null at its finish; nothing clears RawData or Text when a
// run starts, so with AutoDispose off an earlier success carries over a run that gets no answer.
//
// One query routine per request: OnStart stops the query routine still named by the handle (and aborts
// its attempt in flight) before it starts the new one. That happens only when a run was stopped and
// restarted before the task's next step, which skips the stopped run's OnStop.
//
// Failures the query routine does not catch (an address that is not absolute, a POST pair with a null
// name, the engine refusing a request) end the query routine and are reported by the engine; no finish
// is recorded, so the task stays busy until Stop.
//
// Ownership: the task owns its engine request until OnDispose; the query routine holds the task.
// Main-thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/lang/Array.hpp"
#include "platform/lang/Bytes.hpp"
#include "platform/lang/Coroutine.hpp"
#include "platform/lang/Text.hpp"
#include "platform/lang/Value.hpp"
#include "tasks/MAsyncTask.hpp"

namespace gh::engine {
class WebRequest;
}
namespace gh::vm {
class DomainType;
}

namespace gh::tasks {

// One request parameter: a name and a value, each possibly null.
class TextPair final : public lang::Object {
  public:
    static constexpr std::string_view kTypeName = "Main.TextPair";

    TextPair() = default;
    TextPair(lang::Text item1, lang::Text item2) : Item1(std::move(item1)), Item2(std::move(item2)) {}

    lang::Text Item1;  // the name
    lang::Text Item2;  // the value
};

class MURLRequest final : public MAsyncTask {
  public:
    static constexpr std::string_view kTypeName = "Main.MURLRequest";
    using ParamArray = lang::Ref<lang::Array<lang::Ref<TextPair>>>;
    using ObjectArray = lang::Ref<lang::Array<lang::Value>>;

    MURLRequest() = default;

    // A new request with StartQuery(url).
    static lang::Ref<MURLRequest> Query(const lang::Text& url);
    // Stores `url`, busy or not; when idle, starts the task on the next frame. Raises what SetStart
    // raises (no live singleton).
    lang::Ref<MURLRequest> StartQuery(const lang::Text& url);

    // Settings, read again at every attempt (RetryTimes once, when the query routine begins).
    bool Post = false;
    // Pairs; a null pair fails the attempt's step with ArgumentNullError.
    ParamArray Params;
    bool RandomSuffix = true;
    // Seconds per attempt; 0 or less: none.
    std::int32_t Timeout = 5;
    // Further attempts after the first, in 32-bit wrap-around arithmetic (-1: no attempt at all).
    std::int32_t RetryTimes = 0;
    // Clear Url, Params, Text, CustomDatas and RawData after the end steps.
    bool AutoDispose = true;
    // The outcome of the last completed attempt; cleared when a run starts.
    bool isNetworkError = false;
    bool isHttpError = false;

    // The fluent setters store without checks and return the request.
    lang::Ref<MURLRequest> SetPost(bool post);
    lang::Ref<MURLRequest> SetParams(const ParamArray& param);
    lang::Ref<MURLRequest> SetRandomSuffix(bool randomSuffix);
    lang::Ref<MURLRequest> SetTimeout(std::int32_t timeout);
    lang::Ref<MURLRequest> SetRetryTimes(std::int32_t retryTimes);
    lang::Ref<MURLRequest> SetAutoDispose(bool autoDispose);
    lang::Ref<MURLRequest> SetCustomDatas(const ObjectArray& data);

    const lang::Text& Url() const noexcept { return url_; }
    // The response bytes and text of the successful attempt; null before one.
    const lang::Bytes& RawData() const noexcept { return rawData_; }
    const lang::Text& Text() const noexcept { return text_; }
    // Free data of the caller; nothing in the host reads it.
    const ObjectArray& CustomDatas() const noexcept { return customDatas_; }

    // Text decoded as JSON into a new `type` instance (DecodeJson). The default of `type` (null for a
    // class, zero for a number, false for a flag) when Text is null or empty and for any failure of the
    // decoding; raises nothing.
    lang::Value FromJson(const vm::DomainType& type) const noexcept;

  protected:
    void OnStart() override;
    void OnStop() override;
    void OnDispose() override;

  private:
    // The query routine; holds the request for its whole life.
    static lang::Ref<lang::Coroutine> RunQuery(lang::Ref<MURLRequest> self);
    // Builds, makes and sends one attempt; returns the operation to wait for.
    lang::Value SendAttempt();

    // Shared by every request; filled and read within one step.
    static std::string sb;

    lang::Text url_;
    lang::Bytes rawData_;
    lang::Text text_;
    ObjectArray customDatas_;
    lang::Ref<engine::Routine> routine_;
    lang::Ref<engine::WebRequest> request;
};

}  // namespace gh::tasks
