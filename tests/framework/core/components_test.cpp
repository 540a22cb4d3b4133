// Component bases and singletons, the UI set-up, the camera helpers and the routine manager.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "framework/core/camera_util.h"
#include "framework/core/layer_const.h"
#include "framework/core/math_util.h"
#include "framework/core/mono_base.h"
#include "framework/core/routine_manager.h"
#include "framework/core/singleton.h"
#include "framework/core/util.h"
#include "platform/engine/camera.h"
#include "platform/engine/texture.h"

using namespace TamloFramework;
using namespace TamloFramework::Manager;
using TamloFramework::Utility::CameraUtil;

namespace {

// The counters are static because they must outlive the components: a test still reads them after
// a probe has been destroyed or turned away.
class Probe : public TamloBase::MonoSingleton<Probe> {
public:
    static inline int awakes = 0, starts = 0, enables = 0, destroys = 0;
    void onAwake() override { ++awakes; }
    void onStart() override { ++starts; }
    void onEnabled() override { ++enables; }
    void onDestroy() override {
        ++destroys;
        // The base hook has to run too. It gives up the singleton's place, without which instance
        // would keep naming a destroyed component.
        MonoSingleton::onDestroy();
    }
};

class Counted : public TamloBase::Singleton<Counted> {
public:
    std::vector<int> items{1, 2, 3};
    int creates = 0;
    size_t itemsSeenAtCreate = 0;
    void OnCreate() override {
        ++creates;
        // Three items show that the hook runs after construction. Called from a base constructor,
        // it would neither reach this override nor find the vector built.
        itemsSeenAtCreate = items.size();
    }
};

class ComponentsTest : public tamlo::test::CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        // The counts belong to the process, so each test starts them from zero.
        Probe::awakes = Probe::starts = Probe::enables = Probe::destroys = 0;
    }
};

TEST_F(ComponentsTest, MonoBaseHooksAndNames) {
    engine::SceneObject* obj = make("Holder");
    Probe* p = obj->addComponent<Probe>();
    // The wake hook runs inside addComponent, while onStart waits for the next step.
    EXPECT_EQ(Probe::awakes, 1);
    EXPECT_EQ(p->go(), obj);
    EXPECT_EQ(p->trans(), obj->transform());
    EXPECT_EQ(p->ToString(), "Holder <Probe>");
    step();
    EXPECT_EQ(Probe::starts, 1);
    p->setEnabled(false);
    p->setEnabled(true);
    // The first call came with the component itself, the second from switching it on again.
    EXPECT_EQ(Probe::enables, 2);
    p->Dispose();  // at once, not at frame end
    EXPECT_TRUE(p->isDestroyed());
    EXPECT_EQ(Probe::destroys, 1);
    EXPECT_EQ(p->go(), nullptr);
    EXPECT_EQ(p->ToString(), "no go <Probe>");
    EXPECT_EQ(Probe::instance(), nullptr);
}

TEST_F(ComponentsTest, SecondSingletonRemovesItselfBeforeItsOwnWakeCode) {
    Probe* first = make("A")->addComponent<Probe>();
    engine::SceneObject* other = make("B");
    Probe* second = other->addComponent<Probe>();
    EXPECT_EQ(Probe::instance(), first);
    // Either outcome is accepted: no pointer at all, or a component already marked as destroyed.
    EXPECT_TRUE(second == nullptr || second->isDestroyed());
    // The rejected component never reached its own onAwake, so the count stays at one.
    EXPECT_EQ(Probe::awakes, 1);
    EXPECT_EQ(other->getComponent<Probe>(), nullptr);
    step();
    EXPECT_EQ(Probe::starts, 1);
    // Once the first goes, a new one may take its place.
    eng().destroyImmediate(first);
    Probe* third = other->addComponent<Probe>();
    EXPECT_EQ(Probe::instance(), third);
}

TEST_F(ComponentsTest, PlainSingletonCreatedOnceAfterItsMembers) {
    Counted* a = Counted::instance();
    Counted* b = Counted::instance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->creates, 1);
    EXPECT_EQ(a->itemsSeenAtCreate, 3u);
}

TEST_F(ComponentsTest, CameraMaskHelpers) {
    // The camera is cached in a static, so one left by an earlier test must be dropped first.
    CameraUtil::_mainCamera.reset();
    CameraUtil::setCameraLayerMask(7);  // no camera: nothing happens
    CameraUtil::setActiveLayer(3, true);
    EXPECT_EQ(CameraUtil::mainCamera(), nullptr);

    engine::SceneObject* camObj = make("Main Camera");
    camObj->setTag("MainCamera");
    engine::Camera* cam = camObj->addComponent<engine::Camera>();
    step();
    // The camera is found through its tag, not handed over.
    ASSERT_EQ(CameraUtil::mainCamera(), cam);
    CameraUtil::initCameraCtrl();
    EXPECT_EQ(cam->cullingMask(), Enum::LayerConst::GetDefaultLayerMask());
    CameraUtil::setCameraLayerMask(0);
    // Layer numbers wrap at 32, so 33 sets bit 1.
    CameraUtil::setActiveLayer(33, true);
    EXPECT_EQ(cam->cullingMask(), 1 << 1);
    CameraUtil::setActiveLayer(31, true);
    // Compared unsigned because layer 31 occupies the sign bit; together with bit 1 the mask is
    // 0x80000002.
    EXPECT_EQ(static_cast<uint32_t>(cam->cullingMask()), 0x80000002u);
    CameraUtil::setActiveLayer(-31, false);  // wraps to bit 1
    EXPECT_EQ(static_cast<uint32_t>(cam->cullingMask()), 0x80000000u);
    EXPECT_FLOAT_EQ(CameraUtil::getCameraZ(), -1200.0f);

    // A destroyed camera is fetched again.
    eng().destroyImmediate(camObj);
    engine::SceneObject* camObj2 = make("Main Camera 2");
    camObj2->setTag("MainCamera");
    engine::Camera* cam2 = camObj2->addComponent<engine::Camera>();
    step();
    EXPECT_EQ(CameraUtil::mainCamera(), cam2);
    CameraUtil::_mainCamera.reset();
}

TEST_F(ComponentsTest, MathDistance) {
    // The arguments are the two x values, then the two y values: differences of 3 and 4 give 5.
    // Read as two points, the result would be the square root of 5.
    EXPECT_FLOAT_EQ(Utility::MathUtil::distance(1, 4, 2, 6), 5.0f);
    EXPECT_FLOAT_EQ(Utility::MathUtil::distance(-1, -1, 3, 3), 0.0f);
}

// Never ends by itself; it stops with its handle or its component. The counter is written through
// a pointer and must outlive the routine.
engine::Routine countFrameEnds(int* n) {
    while (true) {
        co_await engine::endOfFrame();
        ++*n;
    }
}

TEST_F(ComponentsTest, RoutineUnitsAreIndependent) {
    RoutineManager* rm = RoutineManager::instance();
    EXPECT_TRUE(rm->go()->survivesSceneLoad());
    EXPECT_EQ(rm->go()->name(), "RoutineManager");
    RoutineUnit* loader = rm->addUnit("LoaderBase");
    // Asking again for a known name returns the same unit, so its running routines are kept.
    EXPECT_EQ(rm->addUnit("LoaderBase"), loader);
    EXPECT_EQ(loader->mName, "LoaderBase");
    int onDefault = 0, onLoader = 0, onOther = 0;
    engine::RoutineHandle d = rm->startRoutine(countFrameEnds(&onDefault));
    engine::RoutineHandle l = loader->starCor(countFrameEnds(&onLoader));
    RoutineUnit* other = rm->addUnit("other");
    other->starCor(countFrameEnds(&onOther));
    stepFrames(2);
    EXPECT_EQ(onDefault, 2);
    EXPECT_EQ(onLoader, 2);
    // Two ways to end a routine: stopping its handle, or destroying the unit that runs it. The
    // routine on the manager itself goes on.
    loader->stopCor(l);
    eng().destroyImmediate(other);
    stepFrames(2);
    EXPECT_EQ(onDefault, 4);
    EXPECT_EQ(onLoader, 2);
    EXPECT_EQ(onOther, 2);
    // A forgotten unit keeps its component; the name then makes a new unit.
    rm->removeUnit("LoaderBase");
    EXPECT_FALSE(loader->isDestroyed());
    // removeUnit forgets only the name, so a caller holding the old pointer still has a live
    // component.
    EXPECT_NE(rm->addUnit("LoaderBase"), loader);
    rm->stopRoutine(d);
    stepFrames(1);
    EXPECT_EQ(onDefault, 4);
}

TEST_F(ComponentsTest, ScreenTextureAtTheEndOfTheFrame) {
    engine::Screen::setSize(64, 32);
    std::unique_ptr<engine::Texture> got;
    bool called = false;
    // The callback owns the texture. It runs in a later step and writes to locals by reference, so
    // the test must step before they go out of scope.
    Utility::Util::getScreenTexture([&](std::unique_ptr<engine::Texture> t) {
        called = true;
        got = std::move(t);
    });
    EXPECT_FALSE(called);
    step();
    ASSERT_TRUE(called);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width(), 64);
    EXPECT_EQ(got->height(), 32);
}

TEST_F(ComponentsTest, CallMethodWithoutLuaHostReturnsNothing) {
    // Without a host the call yields an empty optional instead of an error.
    EXPECT_FALSE(Utility::Util::CallMethod("MainGameMng", "OnGameState6").has_value());
    Utility::Util::systemCopyBuffer("copied");
    EXPECT_EQ(engine::Clipboard::text(), "copied");
    // The fixture has cleared the runtime information, so these are the values that apply when
    // nothing has been set.
    EXPECT_EQ(Utility::Util::GetVersion(), "");
    EXPECT_FALSE(Utility::Util::IsApkNeedUpdate());
    EXPECT_EQ(Utility::Util::GetResVersionNumber(), 1000000001);
}

}  // namespace
