// Base of every framework component, and the process-wide component singleton built on it.
#pragma once

#include <string>

#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloBase {

class MonoBase : public engine::Component {
public:
    engine::SceneObject* go() const { return m_go.get(); }
    void setGo(engine::SceneObject* go) { m_go = go; }
    engine::Transform* trans() const { return m_trans.get(); }
    void setTrans(engine::Transform* trans) { m_trans = trans; }

    // "<object name> <ClassName>", or "no go <ClassName>" once the object is gone.
    virtual std::string ToString() const;
    // Destroys this component at once (not at the end of the frame).
    virtual void Dispose();
    virtual void onAwake() {}
    virtual void onStart() {}
    virtual void onEnabled() {}
    virtual void onDestroy();

    // The class name without namespaces ("GameManager").
    std::string className() const;

    // Engine hooks, mapped onto the framework's own.
    void awake() override;
    void start() override;
    void onEnable() override;
    void onBeforeDestroy() override;

protected:
    engine::ObjectRef<engine::SceneObject> m_go;
    engine::ObjectRef<engine::Transform> m_trans;
};

template <class T>
class MonoSingleton : public MonoBase {
public:
    // The live component, or nullptr; never creates one.
    static T* instance() { return _instance.get(); }

    // A second component of the same type destroys itself at once, before any of its own wake code
    // (the framework's onAwake included) runs; the first stays the instance.
    void awake() override {
        if (_instance && _instance.get() != static_cast<T*>(this)) {
            destroyImmediateSelf();
            return;
        }
        _instance = static_cast<T*>(this);
        MonoBase::awake();
    }

    void onDestroy() override {
        if (_instance.get() == static_cast<T*>(this)) _instance.reset();
        MonoBase::onDestroy();
    }

private:
    void destroyImmediateSelf();
    static inline engine::ObjectRef<T> _instance;
};

// Out of line to keep the engine header out of every singleton's users.
void destroyComponentImmediate(engine::Component* component);

template <class T>
void MonoSingleton<T>::destroyImmediateSelf() {
    destroyComponentImmediate(this);
}

}  // namespace TamloBase
