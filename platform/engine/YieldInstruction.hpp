// What a routine can yield to wait on (see Routine.hpp for every kind). These are plain objects:
// `co_yield std::make_shared<WaitForSeconds>(0.5f);`.
#pragma once

#include <functional>
#include <utility>

#include "platform/lang/Object.hpp"

namespace gh::engine {

// Resume once `seconds` of scaled time (Time::ScaledTime) have passed since the yield.
class WaitForSeconds final : public lang::Object {
  public:
    explicit WaitForSeconds(float seconds) noexcept : seconds_(seconds) {}
    float Seconds() const noexcept { return seconds_; }

  private:
    float seconds_;
};

// Resume once `seconds` of the real clock (Time::RealtimeSinceStartup) have passed since the yield;
// unaffected by the time scale.
class WaitForSecondsRealtime final : public lang::Object {
  public:
    explicit WaitForSecondsRealtime(float seconds) noexcept : seconds_(seconds) {}
    float Seconds() const noexcept { return seconds_; }

  private:
    float seconds_;
};

// A wait whose end the object decides: the routine resumes in the first frame, after the yield, in
// which KeepWaiting() returns false. KeepWaiting runs on the main thread, once per frame per waiting
// routine; an exception from it ends the waiting routine as a failed step.
class CustomYieldInstruction : public lang::Object {
  public:
    virtual bool KeepWaiting() = 0;
};

// Resume when the predicate holds.
class WaitUntil final : public CustomYieldInstruction {
  public:
    explicit WaitUntil(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
    bool KeepWaiting() override { return !predicate_(); }

  private:
    std::function<bool()> predicate_;
};

// Resume when the predicate stops holding.
class WaitWhile final : public CustomYieldInstruction {
  public:
    explicit WaitWhile(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
    bool KeepWaiting() override { return predicate_(); }

  private:
    std::function<bool()> predicate_;
};

}  // namespace gh::engine
