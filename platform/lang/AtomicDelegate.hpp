// An event list that several threads change and raise: the whole member list is one immutable
// delegate, replaced by compare-and-swap. Add, Remove and Update build the new list from the one they
// read, outside any lock, and retry until the swap finds that list still in place, so no change is lost;
// a change made of several steps (remove, then append) goes through Update, so it lands in one swap;
// Load gives a snapshot that later changes do not touch, so a raise calls exactly the members present
// when it loaded (a member removed meanwhile may still run once).
//
// The swap itself is a pointer compare under a mutex held for a few instructions, not
// std::atomic<std::shared_ptr>: libstdc++ 12 releases that type's internal lock with relaxed order
// after a load, a data race the thread sanitizer reports.
#pragma once

#include <functional>
#include <mutex>

#include "platform/lang/Delegate.hpp"

namespace gh::lang {

namespace detail {
class AtomicDelegateCore {
  public:
    MulticastDelegate Load() const;
    // Raise ArgumentError when the shapes differ (never, through the typed front).
    void Add(const MulticastDelegate& d);
    void Remove(const MulticastDelegate& d);
    // Replaces the list with `next(list)` in one swap, calling `next` again on the list found when
    // another change came first. `next` must be free of side effects and may raise (nothing changes).
    void Update(const std::function<MulticastDelegate(const MulticastDelegate&)>& next);

  private:
    // Replaces the list with `desired` if it is still `expected`; otherwise loads it into `expected`.
    bool CompareExchange(Ref<DelegateList>& expected, Ref<DelegateList> desired);

    mutable std::mutex mutex_;  // guards list_ only; never held while lists are built or destroyed
    Ref<DelegateList> list_;
};
}  // namespace detail

template <class Sig>
class AtomicDelegate {
  public:
    AtomicDelegate() = default;
    AtomicDelegate(const AtomicDelegate&) = delete;
    AtomicDelegate& operator=(const AtomicDelegate&) = delete;

    // Appends `d`'s members (as +=). Returns none.
    void Add(const Delegate<Sig>& d) { core_.Add(d.Erased()); }
    // Takes out the last occurrence of `d` (as -=); nothing when it is not there.
    void Remove(const Delegate<Sig>& d) { core_.Remove(d.Erased()); }
    // Replaces the list with `next(list)` in one swap (see the core's Update); `next` takes and gives a
    // Delegate<Sig>.
    template <class F>
    void Update(F&& next) {
        core_.Update([&next](const MulticastDelegate& seen) -> MulticastDelegate {
            return Delegate<Sig>(next(Delegate<Sig>::From(seen))).Erased();
        });
    }
    // The current list; null when empty.
    Delegate<Sig> Load() const { return Delegate<Sig>::From(core_.Load()); }

  private:
    detail::AtomicDelegateCore core_;
};

}  // namespace gh::lang
