// The playfield: the hero, waves of enemies, bullets, pick-ups and damage numbers, all taken from
// and given back to one item pool, stepped in fixed steps.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/assets/scene_template.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/engine/transform.h"

class SmallGame;
class GameItem;
class KingItem;
class EnemyItem;
class BulletItem;
class DropItem;
class HurtItem;

// Items refer back to this component and must leave play through its recycle methods, which keep
// the lists and the pool in step. An item is either in play or idle in pool_Group, not both.
class Game1 : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "Game1";
    template <class T>
    using Items = std::vector<engine::ObjectRef<T>>;

    // Order matters: hero, bullet, enemy, damage number, pick-up. Clones share the templates.
    std::vector<std::shared_ptr<engine::SceneTemplate>> templates_Game;
    engine::ObjectRef<SmallGame> game_Ctrl;
    int drop_CountMax = 30;
    // While true, fixedUpdate pulls the pick-ups to the hero and counts drop_RyNowTime down in
    // seconds.
    bool drop_RyCanTime = false;
    float drop_RyNowTime = 0;
    float drop_RyMaxTime = 1.0f;
    // Null outside a run or when the hero could not be created, so test it before use.
    engine::ObjectRef<KingItem> item_King;
    Items<HurtItem> items_Font;
    Items<DropItem> items_Drop;
    Items<EnemyItem> items_Enemy;
    Items<BulletItem> items_Bullet;
    // Only its z is used, as the depth at which enemies appear.
    engine::Vector3 Enemys_Range{0, 0, 0};
    float wf_Second = 3;  // the pause between waves, scaled seconds
    engine::ObjectRef<engine::Transform> pool_Node;
    // Idle items by name. A reference can go empty if its object is destroyed while waiting;
    // PoolExistObject clears those from the front.
    std::map<std::string, std::deque<engine::ObjectRef<GameItem>>> pool_Group;

    void GameInit(SmallGame* _ctrl);
    void OnGameStart();
    void OnGameFinish();
    void OnKingCreate();
    void OnKingRecycle();
    void OnKingDeathOver();
    void OnEnemyCreated(engine::Vector3 _pos);
    void OnBulletCreated(engine::Vector3 _pos);
    void OnDropCreated(engine::Vector3 _pos);
    void OnFontCreated(engine::Vector3 _pos);
    void OnEnemyRecycle(GameItem* _obj);
    void OnBuletRecycle(GameItem* _obj);
    void OnFontRecycle(GameItem* _obj);
    // _index is the kind of pick-up; 0 has no effect on the hero.
    void OnDropRecycle(GameItem* _obj, int _index);
    template <class T>
    void OnItemRecycle(Items<T>& _items, GameItem* _obj);
    template <class T>
    void OnItemsRecycle(Items<T>& _items);
    engine::Vector3 RangeRadiusCircle(float _minRadius, float _maxRadius, engine::Vector3 _center, engine::Vector3 _vector);

    // Returns null for a bad index, an empty template slot or a template without a GameItem. A
    // null _parent means the pool node.
    GameItem* PoolCreate(int _index, engine::Transform* _parent);
    // Does not touch the items_ lists, so an item in play should go back through its own recycle
    // method.
    void PoolRecycle(GameItem* item);
    bool PoolExistObject(const std::string& _name);
    void PoolObjectInit(GameItem* _obj, engine::Transform* _parent);
    engine::SceneObject* CreateTemplate(int _index);
    GameItem* CreatePoolObject(int _index, engine::Transform* _parent);
    void InitCase();
    void ClanCase();
    void OnGameAllOver() { ClanCase(); }

    // The wave routine while a run lasts.
    bool wavesRunning() const { return waves_.isRunning(); }

    void awake() override;
    void fixedUpdate() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    engine::Routine Waves();
    // Kept so that a run can be stopped from outside; the routine itself loops forever.
    engine::RoutineHandle waves_;
};
