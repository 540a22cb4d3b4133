// Frame cost of the engine: the per-frame hook pass and routine resumes, beside a plain loop over
// the same components, with the heap allocations per warm frame reported as a counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/routine.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

class Counter : public engine::Component {
public:
    uint64_t ticks = 0;
    void update() override { ++ticks; }
    void lateUpdate() override { ++ticks; }
};

engine::Routine forever() {
    for (;;) co_await engine::nextFrame();
}

engine::Routine foreverAtFrameEnd() {
    for (;;) co_await engine::endOfFrame();
}

void buildScene(int objects, int routinesPerObject, std::vector<Counter*>* out = nullptr) {
    engine::Engine::reset();
    engine::Engine& e = engine::Engine::instance();
    for (int i = 0; i < objects; ++i) {
        engine::SceneObject* o = e.createSceneObject("o");
        auto* c = o->addComponent<Counter>();
        for (int r = 0; r < routinesPerObject; ++r) c->startRoutine(r % 2 ? foreverAtFrameEnd() : forever());
        if (out) out->push_back(c);
    }
    // Warm up: start hooks, queue capacity.
    for (int i = 0; i < 3; ++i) e.step(1.0 / 60.0);
}

void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs_per_frame"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

// Engine::step with N components (update + lateUpdate each).
void BM_EngineStepHooks(benchmark::State& state) {
    buildScene(static_cast<int>(state.range(0)), 0);
    engine::Engine& e = engine::Engine::instance();
    uint64_t before = g_allocations.load();
    for (auto _ : state) e.step(1.0 / 60.0);
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine::Engine::reset();
}
BENCHMARK(BM_EngineStepHooks)->Arg(100)->Arg(10000);

// The plain form: a vector of the same components, both hooks called in two loops.
void BM_PlainHookLoop(benchmark::State& state) {
    std::vector<Counter*> components;
    buildScene(static_cast<int>(state.range(0)), 0, &components);
    std::vector<engine::Component*> list(components.begin(), components.end());
    for (auto _ : state) {
        for (auto* c : list) c->update();
        for (auto* c : list) c->lateUpdate();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine::Engine::reset();
}
BENCHMARK(BM_PlainHookLoop)->Arg(100)->Arg(10000);

// Engine::step with N components each running two routines (next frame and end of frame).
void BM_EngineStepRoutines(benchmark::State& state) {
    buildScene(static_cast<int>(state.range(0)), 2);
    engine::Engine& e = engine::Engine::instance();
    uint64_t before = g_allocations.load();
    for (auto _ : state) e.step(1.0 / 60.0);
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
    engine::Engine::reset();
}
BENCHMARK(BM_EngineStepRoutines)->Arg(100)->Arg(10000);

// Adding and destroying a component on a live object, one frame each.
void BM_AddDestroyComponent(benchmark::State& state) {
    buildScene(static_cast<int>(state.range(0)), 0);
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* o = e.createSceneObject("churn");
    for (auto _ : state) {
        e.destroy(o->addComponent<Counter>());
        e.step(1.0 / 60.0);
    }
    engine::Engine::reset();
}
BENCHMARK(BM_AddDestroyComponent)->Arg(100)->Arg(10000);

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
