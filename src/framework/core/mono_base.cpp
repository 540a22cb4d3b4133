/*
 * Maps the engine's component callbacks onto the framework's hooks and builds readable names for
 * components. Waking stores the scene object and transform before the framework hook runs, so go()
 * and trans() work inside onAwake. Destruction drops both references through onDestroy; an
 * override that skips the base version keeps them.
 */
#include "framework/core/mono_base.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/engine/engine.h"

namespace TamloBase {

void destroyComponentImmediate(engine::Component* component) { engine::Engine::instance().destroyImmediate(component); }

std::string MonoBase::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop namespaces, but keep template arguments whole.
    size_t angle = name.find('<');
    // Searching backwards from the angle bracket turns "A::B<C::D>" into "B<C::D>" rather than
    // "D>".
    size_t colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string MonoBase::ToString() const {
    if (engine::SceneObject* g = m_go.get()) return g->name() + " <" + className() + ">";
    return "no go <" + className() + ">";
}

void MonoBase::Dispose() { engine::Engine::instance().destroyImmediate(this); }

void MonoBase::onDestroy() {
    m_go.reset();
    m_trans.reset();
}

void MonoBase::awake() {
    m_go = sceneObject();
    m_trans = transform();
    onAwake();
}

void MonoBase::start() { onStart(); }

void MonoBase::onEnable() { onEnabled(); }

void MonoBase::onBeforeDestroy() { onDestroy(); }

}  // namespace TamloBase
