#include "framework/core/tick_manager.h"

namespace TamloFramework::Tick {

void TickManager::AddTick(ITick* tick) {
    if (!tick || mTickDict.count(tick)) return;
    mLinkedList.push_back(tick);
    mTickDict.emplace(tick, std::prev(mLinkedList.end()));
}

void TickManager::RemoveTick(ITick* tick) {
    auto it = mTickDict.find(tick);
    if (it == mTickDict.end()) return;
    if (mInPass) {
        *it->second = nullptr;
        ++mBlanked;
    } else {
        mLinkedList.erase(it->second);
    }
    mTickDict.erase(it);
}

void TickManager::OnUpdate(float delta_time) {
    if (mInPass) return;
    mInPass = true;
    // Nodes are never unlinked during the pass, so stepping on after each tick is always valid and
    // reaches receivers appended meanwhile.
    for (auto it = mLinkedList.begin(); it != mLinkedList.end(); ++it) {
        if (ITick* tick = *it) tick->OnTick(delta_time);
    }
    mInPass = false;
    if (mBlanked) {
        mLinkedList.remove(nullptr);
        mBlanked = 0;
    }
}

}  // namespace TamloFramework::Tick
