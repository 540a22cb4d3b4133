// Deferred release of script references and the strong holds of Lua-owned shared objects.
#include "framework/net/script_refs.h"

#include <mutex>
#include <unordered_map>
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

struct Holds {
    std::mutex mutex;
    // One entry per object; the count is the number of Lua values holding it.
    std::unordered_map<void*, std::pair<std::shared_ptr<void>, int>> objects;
};
Holds& holds() {
    static Holds* h = new Holds();
    return *h;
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

namespace detail {

void holdShared(void* key, std::shared_ptr<void> object) {
    auto& h = holds();
    std::lock_guard lock(h.mutex);
    auto& entry = h.objects[key];
    if (!entry.first) entry.first = std::move(object);
    ++entry.second;
}

void releaseShared(void* key) {
    std::shared_ptr<void> last;  // freed after the lock is released: its destructor may do anything
    auto& h = holds();
    std::lock_guard lock(h.mutex);
    auto it = h.objects.find(key);
    if (it == h.objects.end() || --it->second.second > 0) return;
    last = std::move(it->second.first);
    h.objects.erase(it);
}

std::shared_ptr<void> findShared(void* key) {
    auto& h = holds();
    std::lock_guard lock(h.mutex);
    auto it = h.objects.find(key);
    return it == h.objects.end() ? nullptr : it->second.first;
}

}  // namespace detail

}  // namespace TamloFramework::RMI
