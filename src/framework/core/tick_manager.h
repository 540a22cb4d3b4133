// The per-frame list of tick receivers that the root manager advances once per frame.
#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>

#include "framework/core/singleton.h"

namespace TamloFramework::Tick {

class ITick {
public:
    virtual ~ITick() = default;
    virtual void OnTick(float delta_time) = 0;
};

class TickManager : public TamloBase::Singleton<TickManager> {
public:
    // Registering twice keeps one entry; receivers tick in registration order.
    void AddTick(ITick* tick);
    // Removing an absent receiver does nothing. Safe during a pass, also for entries other than
    // the one being ticked: a removed entry is skipped and the pass goes on.
    void RemoveTick(ITick* tick);
    bool HasTick(ITick* tick) const { return mTickDict.count(tick) != 0; }
    size_t Count() const { return mTickDict.size(); }

    // One pass; receivers added during it are ticked in the same pass. Not re-entrant: a nested
    // call is ignored.
    void OnUpdate(float delta_time);

private:
    // A removed entry is blanked during a pass and unlinked after it, so that no iterator the
    // pass holds goes stale.
    std::list<ITick*> mLinkedList;
    std::unordered_map<ITick*, std::list<ITick*>::iterator> mTickDict;
    bool mInPass = false;
    size_t mBlanked = 0;
};

}  // namespace TamloFramework::Tick
