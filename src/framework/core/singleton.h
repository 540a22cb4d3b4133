// Lazily created, process-wide plain singleton (the base of the plain managers).
#pragma once

namespace TamloBase {

template <class T>
class Singleton {
public:
    // Creates the object on first use; OnCreate runs once, after T's own members are initialised.
    static T* instance() {
        if (!_instance) {
            _instance = new T();
            _instance->OnCreate();
        }
        return _instance;
    }

    virtual void OnCreate() {}

protected:
    Singleton() = default;
    virtual ~Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    // Lives until the process ends on purpose: nothing may drop a plain singleton.
    static inline T* _instance = nullptr;
};

}  // namespace TamloBase
