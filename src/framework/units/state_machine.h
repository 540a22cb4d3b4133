// The small generic state machine every state-driven unit carries.
#pragma once

#include "framework/units/unit_types.h"

namespace TamloGame {

class State {
public:
    virtual ~State() = default;
    virtual void Enter() {}
    virtual void Execute() {}
    virtual void Exit() {}
    virtual bool OnMessage(const FSMStateMsg& msg) {
        (void)msg;
        return false;
    }
    virtual void dispose() {}
};

// States are not owned: each belongs to its unit.
class StateMachine {
public:
    StateMachine() { initMachine(); }
    virtual ~StateMachine() = default;
    virtual void initMachine() {}

    State* CurrentState = nullptr;
    State* PreviousState = nullptr;
    State* GlobalState = nullptr;

    // The global state runs first. If it changes the state, the new current state is the one
    // executed in this same update.
    void Update() {
        if (GlobalState) GlobalState->Execute();
        if (CurrentState) CurrentState->Execute();
    }
    // Ignored while CurrentState is null, so the first state must be assigned directly.
    // CurrentState is switched before Enter, so Enter already sees the new state.
    void ChangeState(State* newState) {
        if (!newState || !CurrentState) return;
        PreviousState = CurrentState;
        CurrentState->Exit();
        CurrentState = newState;
        CurrentState->Enter();
    }
    // Reverting twice returns to the start: after A to B, one revert gives A with B as previous.
    void RevertToPreviousState() { ChangeState(PreviousState); }
    bool IsInState(const State* s) const { return CurrentState == s; }
    // The global state sees a message only when the current one returns false.
    bool HandleMessage(const FSMStateMsg& msg) {
        if (CurrentState && CurrentState->OnMessage(msg)) return true;
        return GlobalState && GlobalState->OnMessage(msg);
    }
    // Pool hand-back clears the states.
    void reset() { CurrentState = PreviousState = GlobalState = nullptr; }
};

}  // namespace TamloGame
