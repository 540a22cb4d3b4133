// Network manager as the start-up needs it today (placeholder: no connections yet).
#pragma once

#include <functional>

#include "framework/core/mono_base.h"

namespace TamloFramework::Manager {

// Start-up placeholder until the network manager is built: only the script-session teardown the
// root manager calls at a Lua restart and at exit.
class NetworkManager : public TamloBase::MonoSingleton<NetworkManager> {
public:
    // Destroys the script sessions (the script network bridge fills the hook).
    void DestroyLuaSession();
    // Drops the message queue's handlers of one type.
    void ClearTypeHandler(int type);

    static inline std::function<void()> sDestroyLuaSessionHook;
    static inline std::function<void(int)> sClearTypeHandlerHook;
};

}  // namespace TamloFramework::Manager
