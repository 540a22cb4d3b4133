// Deferred release of script references dropped off the main thread.
#include "framework/net/script_refs.h"

#include <mutex>
#include <utility>
#include <vector>

namespace TamloFramework::RMI {

namespace {
struct Deferred {
    std::mutex mutex;
    std::vector<lua::Function> functions;
};
Deferred& deferred() {
    static Deferred* d = new Deferred();  // network threads may drop references while the process ends
    return *d;
}
}  // namespace

ScriptFunction& ScriptFunction::operator=(const ScriptFunction& other) {
    if (this == &other) return *this;
    ScriptFunction old(std::move(*this));  // released by old's destructor, deferred when needed
    _fn = other._fn;
    _owner = other._owner;
    return *this;
}

ScriptFunction::~ScriptFunction() {
    if (std::this_thread::get_id() == _owner) return;
    auto& d = deferred();
    std::lock_guard lock(d.mutex);
    d.functions.push_back(std::move(_fn));
}

void releaseDeferredScriptRefs() {
    std::vector<lua::Function> drop;
    {
        auto& d = deferred();
        std::lock_guard lock(d.mutex);
        drop.swap(d.functions);
    }
}

size_t deferredScriptRefCount() {
    auto& d = deferred();
    std::lock_guard lock(d.mutex);
    return d.functions.size();
}

}  // namespace TamloFramework::RMI
