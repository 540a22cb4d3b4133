/*
 * Steps the playfield and owns the life of its items. A run begins with OnGameStart, which brings
 * in the hero and starts the wave routine. After that fixedUpdate moves the hero, then enemies,
 * pulled pick-ups, bullets and damage numbers. Items report hits, pick-ups and expiry back through
 * the recycle methods, which unlist the item and hand it to PoolRecycle. The pool keeps idle
 * objects in queues by name, and PoolCreate reuses one before building another. InitCase must have
 * run before a run starts, since it sets the pool node and empties the lists.
 */
#include "framework/minigame/game1.h"

#include <algorithm>
#include <cmath>

#include "framework/minigame/game_item.h"
#include "framework/minigame/small_game.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/random.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// Positions in templates_Game, so the template list must be filled in this same order.
constexpr int kHero = 0, kBullet = 1, kEnemy = 2, kFont = 3, kDrop = 4;

template <class T>
std::vector<engine::ObjectRef<T>> snapshotOf(const std::vector<engine::ObjectRef<T>>& items) {
    return items;
}

// PoolRecycle deactivates an item, so this test also skips one that was recycled while a copied
// list still holds it.
bool live(const engine::Component* c) { return c && c->sceneObject() && c->sceneObject()->activeInHierarchy(); }

}  // namespace

void Game1::awake() { InitCase(); }

// Must come before OnGameStart: OnKingCreate hands the hero to the controller only if one is set.
void Game1::GameInit(SmallGame* _ctrl) { game_Ctrl = _ctrl; }

void Game1::InitCase() {
    // The first child serves as the store for idle items; without children they are kept directly
    // under this object.
    engine::Transform* first = transform()->child(0);
    pool_Node = first ? first : transform();
    pool_Group.clear();
    items_Font.clear();
    items_Drop.clear();
    items_Enemy.clear();
    items_Bullet.clear();
    // These replace whatever limits the component held before awake, including those copied by
    // clone.
    drop_CountMax = 30;
    drop_RyMaxTime = 1;
    drop_RyCanTime = false;
}

// Drops only the references to idle items; the objects themselves stay in the scene.
void Game1::ClanCase() { pool_Group.clear(); }

// ---- a run --------------------------------------------------------------------------------------

void Game1::OnGameStart() {
    // The hero comes first because the routine reads item_King for the centre of its first wave
    // and would otherwise sit out a whole pause.
    OnKingCreate();
    // Stops a routine left from an earlier start, so that two never add enemies side by side.
    if (waves_.isRunning()) stopRoutine(waves_);
    waves_ = startRoutine(Waves());
}

void Game1::OnGameFinish() {
    // The waves stop before the lists are emptied, so no enemy is added behind the clean-up.
    if (waves_.isRunning()) stopRoutine(waves_);
    waves_ = {};
    OnKingRecycle();
    OnItemsRecycle(items_Font);
    OnItemsRecycle(items_Drop);
    OnItemsRecycle(items_Enemy);
    OnItemsRecycle(items_Bullet);
    // The remaining time needs no reset, because OnDropCreated sets it whenever it switches the
    // pull on.
    drop_RyCanTime = false;
}

// Never ends by itself; OnGameFinish or a new start stops it. A wave is 14 enemies, one per fixed
// step, followed by a pause of wf_Second.
engine::Routine Game1::Waves() {
    for (;;) {
        if (!item_King) {
            co_await engine::waitSeconds(wf_Second);
            continue;
        }
        // Read once per wave, so the ring stays around the spot where the hero stood when the wave
        // began.
        const engine::Vector3 centre = item_King->transform()->position();
        for (int i = 0; i < 14; ++i) {
            OnEnemyCreated(RangeRadiusCircle(3, 5, centre, Enemys_Range));
            co_await engine::fixedStep();
        }
        co_await engine::waitSeconds(wf_Second);
    }
}

void Game1::OnKingCreate() {
    auto* king = dynamic_cast<KingItem*>(PoolCreate(kHero, transform()));
    // Assigned even when creation failed, so item_King is then null and the waves and fixedUpdate
    // treat the run as having no hero.
    item_King = king;
    if (!king) return;
    king->transform()->setPosition(engine::Vector3::zero());
    if (game_Ctrl) game_Ctrl->OnJoyCtrl(king);
}

void Game1::OnKingRecycle() {
    // Works without a hero too, since PoolRecycle ignores null.
    PoolRecycle(item_King.get());
    item_King = nullptr;
}

// Only reports the lost run. The hero stays in item_King until OnKingRecycle.
void Game1::OnKingDeathOver() {
    if (game_Ctrl) game_Ctrl->OnGameOver(false);
}

// ---- items --------------------------------------------------------------------------------------

void Game1::OnEnemyCreated(engine::Vector3 _pos) {
    auto* enemy = dynamic_cast<EnemyItem*>(PoolCreate(kEnemy, transform()));
    if (!enemy) return;
    enemy->transform()->setPosition(_pos);
    // Being listed is what gets the enemy stepped in fixedUpdate and given back in OnGameFinish.
    items_Enemy.emplace_back(enemy);
}

void Game1::OnBulletCreated(engine::Vector3 _pos) {
    auto* bullet = dynamic_cast<BulletItem*>(PoolCreate(kBullet, transform()));
    if (!bullet) return;
    bullet->BulletInit(_pos);
    items_Bullet.emplace_back(bullet);
}

void Game1::OnDropCreated(engine::Vector3 _pos) {
    auto* drop = dynamic_cast<DropItem*>(PoolCreate(kDrop, transform()));
    if (!drop) return;
    drop->transform()->setPosition(_pos);
    items_Drop.emplace_back(drop);
    // With the limit at 30, the 31st pick-up lying around starts a pull towards the hero for
    // drop_RyMaxTime seconds. Each further one above the limit starts that time afresh.
    if (static_cast<int>(items_Drop.size()) > drop_CountMax) {
        drop_RyCanTime = true;
        drop_RyNowTime = drop_RyMaxTime;
    }
}

void Game1::OnFontCreated(engine::Vector3 _pos) {
    auto* font = dynamic_cast<HurtItem*>(PoolCreate(kFont, transform()));
    if (!font) return;
    font->transform()->setPosition(_pos);
    items_Font.emplace_back(font);
}

void Game1::OnEnemyRecycle(GameItem* _obj) { OnItemRecycle(items_Enemy, _obj); }
void Game1::OnBuletRecycle(GameItem* _obj) { OnItemRecycle(items_Bullet, _obj); }
void Game1::OnFontRecycle(GameItem* _obj) { OnItemRecycle(items_Font, _obj); }

void Game1::OnDropRecycle(GameItem* _obj, int _index) {
    // The hero is told before the item goes back to the pool; a non-zero index switches on his
    // equipment.
    if (item_King) item_King->SyncDropGeted(_index);
    OnItemRecycle(items_Drop, _obj);
}

// Compares as GameItem pointers, because callers pass the base type. An item that is not in the
// list is still handed to PoolRecycle, which catches a second return.
template <class T>
void Game1::OnItemRecycle(Items<T>& _items, GameItem* _obj) {
    auto it = std::find_if(_items.begin(), _items.end(), [_obj](const engine::ObjectRef<T>& r) {
        return static_cast<GameItem*>(r.get()) == _obj;
    });
    if (it != _items.end()) _items.erase(it);
    PoolRecycle(_obj);
}

template <class T>
void Game1::OnItemsRecycle(Items<T>& _items) {
    // The list is emptied first: recycling must not see a half-worked list.
    Items<T> items;
    items.swap(_items);
    for (auto& item : items) PoolRecycle(item.get());
}

// The template bodies live in this source file, so the four item types are instantiated here for
// use from elsewhere.
template void Game1::OnItemRecycle(Items<HurtItem>&, GameItem*);
template void Game1::OnItemRecycle(Items<DropItem>&, GameItem*);
template void Game1::OnItemRecycle(Items<EnemyItem>&, GameItem*);
template void Game1::OnItemRecycle(Items<BulletItem>&, GameItem*);
template void Game1::OnItemsRecycle(Items<HurtItem>&);
template void Game1::OnItemsRecycle(Items<DropItem>&);
template void Game1::OnItemsRecycle(Items<EnemyItem>&);
template void Game1::OnItemsRecycle(Items<BulletItem>&);

// Picks a radius and an angle, so a point always lies between the two radii in the x-y plane. With
// centre (1, 2), radius 4 and angle 0 the result is (5, 2). The z comes from _vector, not from the
// centre.
engine::Vector3 Game1::RangeRadiusCircle(float _minRadius, float _maxRadius, engine::Vector3 _center,
                                         engine::Vector3 _vector) {
    float r = engine::Random::range(_minRadius, _maxRadius);
    float a = engine::Random::range(0.0f, kTwoPi);
    return {_center.x + r * std::cos(a), _center.y + r * std::sin(a), _vector.z};
}

// ---- fixed step ---------------------------------------------------------------------------------

void Game1::fixedUpdate() {
    const float step = engine::Time::fixedDeltaTime();
    KingItem* king = item_King.get();
    // May fire a bullet. It joins items_Bullet before that list is copied below, so it already
    // moves in this step.
    if (king) king->OnUpdate();
    // Enemies and the magnet chase the hero; without one they wait.
    king = item_King.get();
    if (king) {
        const engine::Vector3 target = king->transform()->position();
        // The size is read again on each pass, so a change of the list during the loop cannot run
        // past its end.
        for (size_t i = 0; i < items_Enemy.size(); ++i) {
            if (EnemyItem* e = items_Enemy[i].get(); live(e)) e->OnUpdate(target);
        }
    }
    if (drop_RyCanTime) {
        // The time runs down even without a hero. The step that ends it still pulls once, as the
        // flag was tested before. One second at a step of 0.02 gives about 50 pulls of 0.1 units,
        // roughly 5 units in all.
        drop_RyNowTime -= step;
        if (drop_RyNowTime <= 0) {
            drop_RyNowTime = 0;
            drop_RyCanTime = false;
        }
        if (king) {
            const engine::Vector3 target = king->transform()->position();
            for (size_t i = 0; i < items_Drop.size(); ++i) {
                if (DropItem* d = items_Drop[i].get(); live(d)) d->OnUpdate(target);
            }
        }
    }
    // Bullets and damage numbers recycle themselves: work through copies of the lists.
    for (auto& b : snapshotOf(items_Bullet)) {
        if (BulletItem* bullet = b.get(); live(bullet)) bullet->OnUpdate();
    }
    for (auto& f : snapshotOf(items_Font)) {
        if (HurtItem* font = f.get(); live(font)) font->OnUpdate();
    }
}

// ---- pool ---------------------------------------------------------------------------------------

GameItem* Game1::PoolCreate(int _index, engine::Transform* _parent) {
    if (_index < 0 || _index >= static_cast<int>(templates_Game.size()) || !templates_Game[static_cast<size_t>(_index)]) {
        engine::Log::error("对象池预制体列表为空/超出数组/指定元素为空");
        return nullptr;
    }
    // The template's name is the key for taking, while PoolRecycle files under the item's own
    // name; the two must agree for an item to be found again.
    const std::string& name = templates_Game[static_cast<size_t>(_index)]->name();
    GameItem* item = nullptr;
    if (PoolExistObject(name)) {
        // PoolExistObject has just removed dead references from the front, so this one is valid.
        // The item idle for longest goes out first.
        item = pool_Group[name].front().get();
        pool_Group[name].pop_front();
        PoolObjectInit(item, _parent);
    } else {
        item = CreatePoolObject(_index, _parent);
        if (!item) return nullptr;
    }
    // Runs for new and reused items alike, whereas InitializedUI runs only for new ones. State
    // that must be fresh on each use therefore belongs in OnReveal.
    item->OnReveal();
    return item;
}

bool Game1::PoolExistObject(const std::string& _name) {
    // Looks up with find, since indexing the map would add an empty queue for an unknown name.
    auto it = pool_Group.find(_name);
    if (it == pool_Group.end()) return false;
    // Items destroyed while idle (their object went with a parent) are dropped here.
    while (!it->second.empty() && !it->second.front()) it->second.pop_front();
    return !it->second.empty();
}

void Game1::PoolObjectInit(GameItem* _obj, engine::Transform* _parent) {
    if (!_obj) return;
    engine::Transform* parent = _parent ? _parent : pool_Node.get();
    _obj->transform()->setParent(parent);
    _obj->sceneObject()->setActive(true);
}

engine::SceneObject* Game1::CreateTemplate(int _index) {
    // The index is not checked here; PoolCreate has done that.
    const auto& t = templates_Game[static_cast<size_t>(_index)];
    // Built inside the pool node, out of the way, until its owner takes it.
    engine::SceneObject* o = engine::buildTemplateNode(t->root(), pool_Node ? pool_Node.get() : transform());
    if (o) o->setName(t->name());
    return o;
}

GameItem* Game1::CreatePoolObject(int _index, engine::Transform* _parent) {
    engine::SceneObject* o = CreateTemplate(_index);
    if (!o) return nullptr;
    auto* item = o->getComponent<GameItem>();
    if (!item) {
        engine::Log::error("该预制体不属于小游戏体系，请检查代码");
        // An object without a GameItem can never be pooled, so it is removed at once and not left
        // under the pool node.
        engine::Engine::instance().destroyImmediate(o);
        return nullptr;
    }
    PoolObjectInit(item, _parent);
    // Set before InitializedUI, so an item can already reach its playfield while it sets itself
    // up.
    item->game_Ctrl = this;
    item->InitializedUI();
    return item;
}

void Game1::PoolRecycle(GameItem* item) {
    if (!item) return;
    auto& queue = pool_Group[item->name()];
    // Refuses a second entry for the same item; otherwise two later PoolCreate calls would hand
    // out one object twice.
    bool queued = std::any_of(queue.begin(), queue.end(), [item](const engine::ObjectRef<GameItem>& r) { return r == item; });
    if (queued) {
        engine::Log::error("已经回收了这个对象");
    } else {
        // OnShroud runs while the item is still active and in its old place.
        item->OnShroud();
        queue.emplace_back(item);
    }
    item->transform()->setPosition(engine::Vector3::zero());
    item->transform()->setParent(pool_Node ? pool_Node.get() : transform());
    item->sceneObject()->setActive(false);
}

// Copies the setup only. Lists, pool, hero, controller and routine start empty in the copy.
std::unique_ptr<engine::Component> Game1::clone() const {
    auto c = std::make_unique<Game1>();
    c->templates_Game = templates_Game;
    c->Enemys_Range = Enemys_Range;
    c->drop_CountMax = drop_CountMax;
    c->drop_RyMaxTime = drop_RyMaxTime;
    return c;
}
