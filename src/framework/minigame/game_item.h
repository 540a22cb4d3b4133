// The playfield's items: the base every pooled item carries, the hero, enemies, bullets, pick-ups
// and floating damage numbers.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/assets/visibility.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/physics2d.h"

class Game1;

// The base decides when things happen, the subclasses what. InitializedUI runs once per built
// object, OnReveal each time the pool hands it out and OnShroud when it goes back. An item does
// not deactivate itself; it asks game_Ctrl.
class GameItem : public engine::Component, public engine::ICollision2DHandler, public engine::IVisibilityHandler {
public:
    static constexpr std::string_view kTypeName = "GameItem";
    // Set by the pool before InitializedUI. Test it before use, since the playfield may be gone.
    engine::ObjectRef<Game1> game_Ctrl;

    void OnCreate(Game1* _ctrl);
    virtual void InitializedUI() {}
    virtual void AdditionEvent() {}
    virtual void OmissionEvent() {}
    virtual void OnReveal() {}
    virtual void OnShroud() {}
    // Enemies and pick-ups are stepped through their own overload with a target, so this one does
    // nothing for them.
    virtual void OnUpdate() {}

    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<GameItem>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// The physics layers the items live on.
namespace MiniGameLayers {
// Layer numbers, not masks: a physics query needs 1 << layer, so kEnemy becomes 1 << 8. Templates
// must carry the same layers, or the hit handlers ignore their colliders.
constexpr int kHero = 6;
constexpr int kEnemy = 8;
constexpr int kBullet = 9;
}  // namespace MiniGameLayers

// Moves by the last input given to KingMove, fires on a timer and loses health on contact with
// enemies. Its numbers start at 0 and become usable only after OnReveal.
class KingItem : public GameItem {
public:
    static constexpr std::string_view kTypeName = "KingItem";
    bool king_Moved = false;
    // Seconds the equipment has been out; it is put away after more than 2.
    float king_Fight = 0;
    // Units per fixed step for a direction of length 1.
    float king_Speed = 0;
    float king_NowHp = 0;
    float king_MaxHp = 0;
    // The last direction from KingMove; it counts only while king_Moved is true.
    engine::Vector3 king_Direct{0, 0, 0};
    float king_ShootNow = 0;
    float king_ShootMax = 0;
    engine::ObjectRef<engine::Animator> king_Anim;
    engine::ObjectRef<engine::SceneObject> king_Equip;
    engine::ObjectRef<engine::SpriteRenderer> king_Heal;
    engine::ObjectRef<engine::SpriteRenderer> king_Icon;
    engine::ObjectRef<engine::Rigidbody2D> king_Body;

    void KingMove(engine::Vector2 _dir, bool _move);
    void InitKingHealth();
    void SyncHealthShow();
    void SyncHealthLess(float _hurt);
    void SyncDropGeted(int _index);

    void InitializedUI() override;
    void OnReveal() override;
    void OnUpdate() override;
    void onCollisionEnter2D(const engine::Collision2D& collision) override;
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<KingItem>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Chases the target passed to OnUpdate, with sparser steps while off screen. It leaves play either
// when bullets use up its health or when it touches the hero.
class EnemyItem : public GameItem {
public:
    static constexpr std::string_view kTypeName = "EnemyItem";
    // Index 0 is the large enemy, the following ones are normal enemies.
    std::vector<std::shared_ptr<engine::Sprite>> item_Icons;
    int enemy_Heal = 0;
    // Counts fixed steps, not seconds, towards the next turn or the next off-screen move.
    int enemy_Times = 0;
    // Follows the visibility callbacks and selects between full and sparse movement.
    bool enemy_Move = false;
    // Set once the enemy is on its way back to the pool, so further contacts are ignored;
    // InitEnemy clears it.
    bool enemy_Died = false;
    float enemy_Speed = 0;
    engine::ObjectRef<engine::Animator> enemy_Anim;
    engine::ObjectRef<engine::BoxCollider2D> enemy_Box;
    engine::ObjectRef<engine::SpriteRenderer> enemy_Icon;

    using GameItem::OnUpdate;
    // Not virtual, so it must be called through an EnemyItem pointer, as Game1 does.
    void OnUpdate(engine::Vector3 _target);
    void InitEnemy();
    bool isLarge() const;

    void InitializedUI() override;
    void OnReveal() override { InitEnemy(); }
    void onBecameVisible() override;
    void onBecameInvisible() override;
    void onTriggerEnter2D(engine::Collider2D* other) override;
    void onCollisionEnter2D(const engine::Collision2D& collision) override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    void stepToward(engine::Vector3 target, bool refreshFacing);
};

// Flies straight in the direction chosen at launch and does not follow its target. BulletInit, not
// OnReveal, makes a reused bullet ready.
class BulletItem : public GameItem {
public:
    static constexpr std::string_view kTypeName = "BulletItem";
    // True once the bullet has asked to be recycled.
    bool bullet_ry = false;
    float fly_Time = 0;
    // The whole move of one fixed step, with the speed already included.
    engine::Vector3 bullet_Move{0, 0, 0};

    void BulletInit(engine::Vector3 _pos);
    // Returns degrees above 0 and up to 360, counter-clockwise from b to a.
    static float GetAngle(engine::Vector3 a, engine::Vector3 b);

    void OnUpdate() override;
    void onTriggerEnter2D(engine::Collider2D* other) override;
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<BulletItem>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Waits for the hero to touch it, or is drawn to him while the playfield holds too many pick-ups.
class DropItem : public GameItem {
public:
    static constexpr std::string_view kTypeName = "DropItem";
    std::vector<std::shared_ptr<engine::Sprite>> item_Icons;
    // The kind, which is also the index of its sprite in item_Icons.
    int drop_Index = 0;
    engine::ObjectRef<engine::BoxCollider2D> item_Box;
    engine::ObjectRef<engine::SpriteRenderer> item_Icon;

    using GameItem::OnUpdate;
    void OnUpdate(engine::Vector3 _target);

    void InitializedUI() override;
    void OnReveal() override;
    void onTriggerEnter2D(engine::Collider2D* other) override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Shows for font_TimeMax seconds, then asks to be recycled.
class HurtItem : public GameItem {
public:
    static constexpr std::string_view kTypeName = "HurtItem";
    // Digit sprites to draw from; a digit without an entry here leaves the template's sprite in
    // place.
    std::vector<std::shared_ptr<engine::Sprite>> hurt_Nums;
    float font_TimeNow = 0;
    float font_TimeMax = 0.7f;
    std::vector<engine::ObjectRef<engine::SpriteRenderer>> hurt_Show;

    void InitializedUI() override;
    void OnReveal() override { font_TimeNow = 0; }
    void OnShroud() override { font_TimeNow = 0; }
    void OnUpdate() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};
