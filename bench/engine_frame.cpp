// Frame cost of the engine: the per-frame passes (fixed steps, update, late update) and routine
// resumes, each beside the plain loop a user would write for the same work, from scenes that fit in
// cache up to ones far beyond it; and the cost of tearing a large scene down. Heap allocations per
// warm frame are reported as a counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "platform/engine/time.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr double kFrame = 1.0 / 60.0;

class Counter : public engine::Component {
public:
    uint64_t ticks = 0;
    uint64_t fixedTicks = 0;
    void fixedUpdate() override { ++fixedTicks; }
    void update() override { ++ticks; }
    void lateUpdate() override { ++ticks; }
};

engine::Routine forever() {
    for (;;) co_await engine::nextFrame();
}

engine::Routine foreverAtFrameEnd() {
    for (;;) co_await engine::endOfFrame();
}

// N root objects with one Counter each. `warmFrames` frames run the start hooks and size the queues.
void buildScene(int objects, int routinesPerObject, std::vector<Counter*>* out = nullptr, int warmFrames = 3) {
    engine::Engine::reset();
    engine::Engine& e = engine::Engine::instance();
    for (int i = 0; i < objects; ++i) {
        engine::SceneObject* o = e.createSceneObject("o");
        auto* c = o->addComponent<Counter>();
        for (int r = 0; r < routinesPerObject; ++r) c->startRoutine(r % 2 ? foreverAtFrameEnd() : forever());
        if (out) out->push_back(c);
    }
    for (int i = 0; i < warmFrames; ++i) e.step(kFrame);
}

void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs_per_frame"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

uint64_t fixedTicks(const std::vector<Counter*>& components) {
    uint64_t sum = 0;
    for (const Counter* c : components) sum += c->fixedTicks;
    return sum;
}

// Fixed-step calls per component per frame: shows that the engine and the plain loop did the same work.
void reportFixedSteps(benchmark::State& state, const std::vector<Counter*>& components, uint64_t before) {
    state.counters["fixed_per_frame"] = benchmark::Counter(
        static_cast<double>(fixedTicks(components) - before) / static_cast<double>(components.size()) /
        static_cast<double>(state.iterations()));
}

// Engine::step with N components (fixedUpdate, update and lateUpdate each).
void BM_EngineStepHooks(benchmark::State& state) {
    std::vector<Counter*> components;
    buildScene(static_cast<int>(state.range(0)), 0, &components);
    engine::Engine& e = engine::Engine::instance();
    uint64_t fixedBefore = fixedTicks(components);
    uint64_t before = g_allocations.load();
    for (auto _ : state) e.step(kFrame);
    reportAllocations(state, before);
    reportFixedSteps(state, components, fixedBefore);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine::Engine::reset();
}
BENCHMARK(BM_EngineStepHooks)->Arg(100)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMicrosecond);

// The plain form of the same frame: the same components in a vector, the same fixed-step clock
// (accumulated scaled time, a whole number of 0.02 s steps), then update and late update.
void BM_PlainHookLoop(benchmark::State& state) {
    std::vector<Counter*> components;
    buildScene(static_cast<int>(state.range(0)), 0, &components);
    std::vector<engine::Component*> list(components.begin(), components.end());
    const double fixedDt = engine::Time::fixedDeltaTime();
    double accumulator = 0;
    uint64_t fixedBefore = fixedTicks(components);
    for (auto _ : state) {
        accumulator += kFrame;
        while (accumulator + 1e-7 >= fixedDt) {
            accumulator -= fixedDt;
            for (auto* c : list) c->fixedUpdate();
        }
        for (auto* c : list) c->update();
        for (auto* c : list) c->lateUpdate();
        benchmark::ClobberMemory();
    }
    reportFixedSteps(state, components, fixedBefore);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine::Engine::reset();
}
BENCHMARK(BM_PlainHookLoop)->Arg(100)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMicrosecond);

// Engine::step with N components each running two routines (next frame and end of frame).
void BM_EngineStepRoutines(benchmark::State& state) {
    buildScene(static_cast<int>(state.range(0)), 2);
    engine::Engine& e = engine::Engine::instance();
    uint64_t before = g_allocations.load();
    for (auto _ : state) e.step(kFrame);
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
    engine::Engine::reset();
}
BENCHMARK(BM_EngineStepRoutines)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Adding and destroying a component on a live object, one frame each.
void BM_AddDestroyComponent(benchmark::State& state) {
    buildScene(static_cast<int>(state.range(0)), 0);
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* o = e.createSceneObject("churn");
    for (auto _ : state) {
        e.destroy(o->addComponent<Counter>());
        e.step(kFrame);
    }
    engine::Engine::reset();
}
BENCHMARK(BM_AddDestroyComponent)->Arg(100)->Arg(10000);

// Teardown of N root objects with a Counter each; only the teardown is timed. range(1): 1 = the
// components have started (run a frame), 0 = they still wait for their start hook.
void timeTeardown(benchmark::State& state, void (*teardown)(engine::Engine&)) {
    const int n = static_cast<int>(state.range(0));
    const int warmFrames = state.range(1) ? 1 : 0;
    for (auto _ : state) {
        buildScene(n, 0, nullptr, warmFrames);
        engine::Engine& e = engine::Engine::instance();
        auto t0 = std::chrono::steady_clock::now();
        teardown(e);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * n);
    engine::Engine::reset();
}

// Engine::reset(): every root destroyed front to back, hooks run.
void BM_TeardownReset(benchmark::State& state) {
    timeTeardown(state, [](engine::Engine&) { engine::Engine::reset(); });
}
BENCHMARK(BM_TeardownReset)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A scene load that clears every root.
void BM_TeardownLoadScene(benchmark::State& state) {
    timeTeardown(state, [](engine::Engine& e) {
        e.registerScene("Empty", [] {});
        e.loadScene("Empty");
    });
}
BENCHMARK(BM_TeardownLoadScene)
    ->ArgsProduct({{10000, 100000, 1000000}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Deferred destroy of every root, carried out in one frame; back to front, the order a script
// clearing a list from its end would use.
void BM_TeardownDeferredBackToFront(benchmark::State& state) {
    timeTeardown(state, [](engine::Engine& e) {
        std::vector<engine::SceneObject*> roots = e.rootObjects();
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) e.destroy(*it);
        e.step(kFrame);
    });
}
BENCHMARK(BM_TeardownDeferredBackToFront)
    ->ArgsProduct({{10000, 100000, 1000000}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Counting replacement of the global allocator (GCC cannot see that new and free pair up here).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
