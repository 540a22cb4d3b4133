/*
 * Publishes engine classes to scripts as the module "Engine", building one chain of bindings for
 * each class. Object, SceneObject, Component and Transform are linked by inheritance and carry
 * per-instance members, while Time, Screen and Application expose static members only. Creating,
 * destroying and finding scene objects goes through Engine::instance(), so scripts work on the
 * engine's own set of objects. A property given one accessor has only a getter; a second accessor
 * supplies the setter.
 */
#include "platform/lua/engine_types.h"

#include "platform/engine/application.h"
#include "platform/engine/component.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/lua/class_registry.h"

namespace lua {

void registerEngineTypes(State& state) {
    using namespace engine;
    // The classes below all go on this one module, each base ahead of the classes that name it in
    // base<>().
    Module m = module(state, "Engine");

    m.cls<Object>("Object")
        .property("name", [](Object& o) { return o.name(); }, [](Object& o, std::string n) { o.setName(std::move(n)); })
        .property("instanceId", [](Object& o) { return o.instanceId(); })
        .staticMethod("destroy", [](Object* o, std::optional<float> delay) {
            // A null object is ignored rather than passed to the engine. A missing delay becomes
            // 0, while 2.5 goes through unchanged.
            if (o) Engine::instance().destroy(o, delay.value_or(0.0f));
        })
        .staticMethod("destroyImmediate", [](Object* o) {
            if (o) Engine::instance().destroyImmediate(o);
        });

    // Construction calls the engine's createSceneObject instead of a C++ constructor. Without an
    // argument the name is "New Object"; an explicit empty string is kept, since value_or replaces
    // only an absent value.
    m.cls<SceneObject>("SceneObject")
        .base<Object>()
        .ctorWith([](std::optional<std::string> name) { return Engine::instance().createSceneObject(name.value_or("New Object")); })
        .property("transform", [](SceneObject& o) { return o.transform(); })
        .property("activeSelf", &SceneObject::activeSelf)
        .property("activeInHierarchy", &SceneObject::activeInHierarchy)
        .method("setActive", &SceneObject::setActive)
        .property("layer", &SceneObject::layer, &SceneObject::setLayer)
        .property("tag", [](SceneObject& o) { return o.tag(); }, [](SceneObject& o, std::string t) { o.setTag(std::move(t)); })
        .method("compareTag", &SceneObject::compareTag)
        .staticMethod("find", [](std::string_view path) { return Engine::instance().find(path); })
        .staticMethod("findWithTag", [](std::string_view tag) { return Engine::instance().findWithTag(tag); })
        .staticMethod("dontDestroyOnLoad", [](SceneObject* o) {
            if (o) Engine::instance().dontDestroyOnLoad(o);
        });

    // sceneObject and transform have no setter, so scripts cannot reassign them; enabled is the
    // one writable property added here.
    m.cls<Component>("Component")
        .base<Object>()
        .property("sceneObject", &Component::sceneObject)
        .property("transform", &Component::transform)
        .property("enabled", &Component::enabled, &Component::setEnabled)
        .property("isActiveAndEnabled", &Component::isActiveAndEnabled);

    // setParent is bound twice under one name, with and without the second argument. The short
    // form leaves that argument to the C++ call, so the engine's own choice applies when a script
    // omits it. parent has only a getter, so reparenting goes through setParent.
    m.cls<Transform>("Transform")
        .base<Component>()
        .property("parent", &Transform::parent)
        .method("setParent", [](Transform& t, Transform* p) { t.setParent(p); })
        .method("setParent", [](Transform& t, Transform* p, bool stays) { t.setParent(p, stays); })
        .property("childCount", &Transform::childCount)
        .method("getChild", [](Transform& t, int i) -> Transform* {
            // Indexes count from 0 and are tested before children() is indexed: with a childCount
            // of 3, 0 to 2 return a child, while -1 and 3 return null instead of reading outside
            // the list.
            return i >= 0 && i < t.childCount() ? t.children()[i] : nullptr;
        })
        .method("find", &Transform::find)
        .property("siblingIndex", &Transform::siblingIndex, &Transform::setSiblingIndex)
        .property("localPosition", &Transform::localPosition, &Transform::setLocalPosition)
        .property("position", &Transform::position, &Transform::setPosition)
        .property("localRotation", &Transform::localRotation, &Transform::setLocalRotation)
        .property("rotation", &Transform::rotation, &Transform::setRotation)
        .property("localEulerAngles", &Transform::localEulerAngles, &Transform::setLocalEulerAngles)
        .property("eulerAngles", &Transform::eulerAngles, &Transform::setEulerAngles)
        .property("localScale", &Transform::localScale, &Transform::setLocalScale)
        .property("lossyScale", &Transform::lossyScale)
        .property("forward", &Transform::forward)
        .property("right", &Transform::right)
        .property("up", &Transform::up)
        .method("transformPoint", &Transform::transformPoint)
        .method("inverseTransformPoint", &Transform::inverseTransformPoint)
        .method("translate", &Transform::translate);

    // Only timeScale and fixedDeltaTime carry setters; the other values are read-only to scripts.
    m.cls<Time>("Time")
        .staticProperty("deltaTime", &Time::deltaTime)
        .staticProperty("unscaledDeltaTime", &Time::unscaledDeltaTime)
        .staticProperty("time", &Time::time)
        .staticProperty("unscaledTime", &Time::unscaledTime)
        .staticProperty("realtimeSinceStartup", &Time::realtimeSinceStartup)
        .staticProperty("frameCount", &Time::frameCount)
        .staticProperty("timeScale", &Time::timeScale, &Time::setTimeScale)
        .staticProperty("fixedDeltaTime", &Time::fixedDeltaTime, &Time::setFixedDeltaTime);

    m.cls<Screen>("Screen")
        .staticProperty("width", &Screen::width)
        .staticProperty("height", &Screen::height)
        .staticProperty("dpi", &Screen::dpi)
        .staticProperty("safeArea", &Screen::safeArea)
        .staticProperty("sleepTimeout", &Screen::sleepTimeout, &Screen::setSleepTimeout);

    // targetFrameRate is the only writable entry. quit() without a code passes 0, and quit(3)
    // passes 3.
    m.cls<Application>("Application")
        .staticProperty("dataPath", &Application::dataPath)
        .staticProperty("streamingAssetsPath", &Application::streamingAssetsPath)
        .staticProperty("persistentDataPath", &Application::persistentDataPath)
        .staticProperty("platform", &Application::platform)
        .staticProperty("isEditor", &Application::isEditor)
        .staticProperty("targetFrameRate", &Application::targetFrameRate, &Application::setTargetFrameRate)
        .staticProperty("internetReachability", &Application::internetReachability)
        .staticProperty("version", &Application::version)
        .staticProperty("identifier", &Application::identifier)
        .staticMethod("quit", [](std::optional<int> code) { Application::quit(code.value_or(0)); });
}

}  // namespace lua
