/*
 * Gives the playfield's items their behaviour between leaving the pool and returning to it. Game1
 * has a new item look up its parts in InitializedUI, resets it through OnReveal on each use and
 * steps it in fixed steps. Collision and trigger callbacks handle the hits, and the item then asks
 * game_Ctrl to create followers or take it back. Flags such as enemy_Died and bullet_ry are set
 * before that request, so one use leads to one return. Speeds are in units per fixed step, while
 * the timers of hero, bullet and damage number count seconds.
 */
#include "framework/minigame/game_item.h"

#include <algorithm>
#include <cmath>

#include "framework/minigame/game1.h"
#include "platform/engine/random.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace {

// Guards the division when a chaser stands on its target: (3, 4, 0) gives (0.6, 0.8, 0), but a
// zero vector stays zero.
engine::Vector3 unitOrZero(engine::Vector3 v) {
    float len = v.length();
    return len < 0.00001f ? engine::Vector3::zero() : v * (1.0f / len);
}

// Yields null both for a missing child and for a child without the component, so callers must test
// the result.
template <class T>
T* componentAt(engine::Component& from, std::string_view path) {
    engine::Transform* t = from.transform()->find(path);
    return t ? t->sceneObject()->getComponent<T>() : nullptr;
}

bool onLayer(const engine::Collider2D* c, int layer) {
    return c && c->sceneObject() && c->sceneObject()->layer() == layer;
}

}  // namespace

// Does in one call what the pool does in steps, in the same order: owner, parts, then fresh state.
void GameItem::OnCreate(Game1* _ctrl) {
    game_Ctrl = _ctrl;
    InitializedUI();
    OnReveal();
}

// ---- hero ---------------------------------------------------------------------------------------

void KingItem::InitializedUI() {
    // Parts the template lacks stay null; the code that uses the animator, icon, bar or equipment
    // tests for that.
    king_Anim = sceneObject()->getComponentInChildren<engine::Animator>(true);
    king_Body = sceneObject()->getComponent<engine::Rigidbody2D>();
    king_Icon = componentAt<engine::SpriteRenderer>(*this, "EntityIcon");
    king_Heal = componentAt<engine::SpriteRenderer>(*this, "EntityHpBg/HpBar");
    engine::Transform* equip = transform()->find("EntityEquip");
    king_Equip = equip ? equip->sceneObject() : nullptr;
}

// A pooled hero still carries the values of his last run, so movement, timers and health are set
// anew here.
void KingItem::OnReveal() {
    king_Moved = false;
    king_ShootNow = 0;
    king_ShootMax = 0.2f;
    king_Fight = 0;
    king_Speed = 0.03f;
    InitKingHealth();
}

void KingItem::InitKingHealth() {
    king_MaxHp = 100;
    king_NowHp = 100;
    SyncHealthShow();
}

void KingItem::SyncHealthShow() {
    if (!king_Heal) return;
    // The bar is 0.64 wide at full health, so 50 of 100 gives 0.32. A maximum of 0 gives an empty
    // bar and avoids dividing by it.
    float share = king_MaxHp > 0 ? king_NowHp / king_MaxHp : 0;
    king_Heal->setSize({0.64f * share, 0.04f});
}

void KingItem::SyncHealthLess(float _hurt) {
    // A hero already at 0 takes no more damage, so the death is reported once per life.
    if (king_NowHp <= 0) return;
    king_NowHp -= _hurt;
    if (king_NowHp <= 0) {
        king_NowHp = 0;
        // The empty bar is drawn before the report, since the report may end the run and recycle
        // this hero.
        SyncHealthShow();
        if (game_Ctrl) game_Ctrl->OnKingDeathOver();
        return;
    }
    SyncHealthShow();
}

void KingItem::SyncDropGeted(int _index) {
    // The equipment goes off again in OnUpdate. Another such pick-up while it is out does not
    // restart its time.
    if (_index != 0 && king_Equip) king_Equip->setActive(true);
}

// Only records the input; OnUpdate does the moving. The direction is not normalised, so a longer
// vector moves the hero faster. An x of 0 shows him unflipped.
void KingItem::KingMove(engine::Vector2 _dir, bool _move) {
    king_Moved = _move;
    king_Direct = {_dir.x, _dir.y, 0};
    if (king_Icon) king_Icon->setFlipX(_dir.x < 0);
    if (king_Anim) king_Anim->setSpeed(_move ? 3.0f : 1.0f);
}

void KingItem::OnUpdate() {
    const float step = engine::Time::fixedDeltaTime();
    if (king_Moved) transform()->setPosition(transform()->position() + king_Direct * king_Speed);
    if (king_Equip && king_Equip->activeSelf()) {
        // Counts only while the equipment is out, and drops back to 0 with it, so the next use
        // gets its full 2 seconds.
        king_Fight += step;
        if (king_Fight > 2) {
            king_Equip->setActive(false);
            king_Fight = 0;
        }
    }
    king_ShootNow += step;
    if (king_ShootNow > king_ShootMax) {
        // Restarts from 0 without carrying the excess over, so shots are a whole number of fixed
        // steps apart.
        king_ShootNow = 0;
        if (game_Ctrl) game_Ctrl->OnBulletCreated(transform()->position());
    }
}

void KingItem::onCollisionEnter2D(const engine::Collision2D& collision) {
    if (!onLayer(collision.collider, MiniGameLayers::kEnemy) || king_NowHp <= 0) return;
    // Taken before the damage, because a deadly hit can end the run inside SyncHealthLess.
    engine::ObjectRef<engine::Animator> anim = king_Anim;
    // A contact costs 1 of 100 health, so the hundredth one ends the run.
    SyncHealthLess(1);
    if (anim) anim->setTrigger("Entity_Hurt");
}

// ---- enemy --------------------------------------------------------------------------------------

bool EnemyItem::isLarge() const {
    // Size is read off the sprite: the first icon marks a large enemy. Without icons or a renderer
    // the enemy counts as normal.
    return enemy_Icon && !item_Icons.empty() && enemy_Icon->sprite() == item_Icons[0];
}

void EnemyItem::InitializedUI() {
    enemy_Anim = sceneObject()->getComponentInChildren<engine::Animator>(true);
    enemy_Box = sceneObject()->getComponent<engine::BoxCollider2D>();
    enemy_Icon = sceneObject()->getComponent<engine::SpriteRenderer>();
    auto icon = [this](size_t i) { return i < item_Icons.size() ? item_Icons[i] : nullptr; };
    // Rolled once when the object is built, so a reused enemy keeps its size and speed. A roll of
    // 97 or more makes a large, slightly slower one. The sprite must be set before OnReveal, where
    // InitEnemy derives the health from it.
    int k = engine::Random::range(0, 100);
    if (k >= 97) {
        enemy_Speed = engine::Random::range(0.015f, 0.016f);
        if (enemy_Icon) {
            enemy_Icon->setSize({0.88f, 0.88f});
            enemy_Icon->setSprite(icon(0));
        }
    } else {
        enemy_Speed = engine::Random::range(0.016f, 0.017f);
        size_t which = static_cast<size_t>(engine::Random::range(1, 3));
        if (enemy_Icon) {
            enemy_Icon->setSize({0.42f, 0.42f});
            enemy_Icon->setSprite(icon(which));
        }
    }
    if (enemy_Anim) enemy_Anim->setSpeed(engine::Random::range(0.6f, 1.5f));
    if (enemy_Box) enemy_Box->setSize({0.28f, 0.25f});
}

void EnemyItem::InitEnemy() {
    // Starts at the threshold, so the first update already counts 61 and turns the enemy to the
    // hero, or moves it at once if it is off screen.
    enemy_Times = 60;
    enemy_Died = false;
    if (enemy_Box) enemy_Box->setEnabled(true);
    enemy_Heal = isLarge() ? 5 : 2;
}

void EnemyItem::stepToward(engine::Vector3 target, bool refreshFacing) {
    engine::Vector3 pos = transform()->position();
    engine::Vector3 dir = unitOrZero(target - pos);
    // The step has a fixed length, even when the target is nearer than that.
    transform()->setPosition(pos + dir * enemy_Speed);
    if (refreshFacing && enemy_Icon) enemy_Icon->setFlipX(dir.x < 0);
}

void EnemyItem::OnUpdate(engine::Vector3 _target) {
    if (enemy_Heal <= 0) return;
    // A visible enemy moves in each step but turns only in every 61st, which keeps it from
    // flickering left and right near the hero. One off screen moves only in every 31st step.
    if (enemy_Move) {
        enemy_Times += 1;
        bool face = enemy_Times > 60;
        if (face) enemy_Times = 0;
        stepToward(_target, face);
    } else {
        enemy_Times += 1;
        if (enemy_Times > 30) {
            enemy_Times = 0;
            stepToward(_target, true);
        }
    }
}

void EnemyItem::onBecameVisible() {
    enemy_Move = true;
    if (enemy_Box) enemy_Box->setEnabled(true);
}

void EnemyItem::onBecameInvisible() {
    enemy_Move = false;
    // With its box off, an unseen enemy takes part in no hits.
    if (enemy_Box) enemy_Box->setEnabled(false);
}

void EnemyItem::onTriggerEnter2D(engine::Collider2D* other) {
    if (!onLayer(other, MiniGameLayers::kBullet) || enemy_Heal <= 0 || enemy_Died) return;
    Game1* game = game_Ctrl.get();
    // Kept in a local for the damage number and the pick-up, as recycling puts the enemy back at
    // the origin.
    const engine::Vector3 pos = transform()->position();
    if (game) game->OnFontCreated(pos);
    enemy_Heal -= 1;
    if (enemy_Anim) enemy_Anim->setTrigger("Entity_Hurt");
    // A normal enemy with 2 health shows a number on the first hit; the second adds another
    // number, a pick-up and the recycling.
    if (enemy_Heal <= 0) {
        enemy_Died = true;
        if (enemy_Box) enemy_Box->setEnabled(false);
        if (game) {
            game->OnDropCreated(pos);
            // Comes last: the call deactivates this enemy and makes it available for reuse.
            game->OnEnemyRecycle(this);
        }
    }
}

void EnemyItem::onCollisionEnter2D(const engine::Collision2D& collision) {
    if (!onLayer(collision.collider, MiniGameLayers::kHero) || enemy_Died) return;
    // Touching the hero uses the enemy up without a number or a pick-up. The hero takes his damage
    // in his own handler.
    enemy_Died = true;
    if (enemy_Box) enemy_Box->setEnabled(false);
    if (game_Ctrl) game_Ctrl->OnEnemyRecycle(this);
}

std::unique_ptr<engine::Component> EnemyItem::clone() const {
    auto c = std::make_unique<EnemyItem>();
    // The sprites are shared; parts of the object are looked up again in InitializedUI.
    c->item_Icons = item_Icons;
    return c;
}

// ---- bullet -------------------------------------------------------------------------------------

float BulletItem::GetAngle(engine::Vector3 a, engine::Vector3 b) {
    double lengths = static_cast<double>(a.length()) * static_cast<double>(b.length());
    double theta = 0;
    if (lengths >= 1e-15) {
        // Rounding can push the quotient just past 1 or -1, where acos would give NaN.
        double cosine = std::clamp(static_cast<double>(engine::Vector3::dot(a, b)) / lengths, -1.0, 1.0);
        theta = std::acos(cosine) * 180.0 / 3.14159265358979323846;
    }
    double cross = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
    // The sign of the cross product tells the side. Against right (1, 0), up (0, 1) has cross -1
    // and gives 90, while down (0, -1) has cross 1 and gives 270. Parallel vectors give 360, the
    // same turn as 0.
    return static_cast<float>(cross < 0 ? theta : 360.0 - theta);
}

void BulletItem::BulletInit(engine::Vector3 _pos) {
    fly_Time = 0;
    bullet_ry = false;
    transform()->setPosition(_pos);
    engine::Vector3 toward{1, 1, 1};
    // The mask has only the enemy layer's bit set. The search takes one enemy within 4 units, not
    // necessarily the nearest.
    if (engine::Collider2D* hit = engine::Physics2D::overlapCircle({_pos.x, _pos.y}, 4, 1 << MiniGameLayers::kEnemy)) {
        toward = hit->transform()->position();
    }
    engine::Vector3 dir = unitOrZero(toward - _pos);
    // Set, not added: a pooled bullet keeps the turn of its last flight otherwise.
    transform()->setEulerAngles({0, 0, GetAngle(dir, engine::Vector3::right())});
    // At a step of 0.02, the 0.7 seconds of flight carry the bullet about 3.5 units.
    bullet_Move = dir * 0.1f;
}

void BulletItem::OnUpdate() {
    fly_Time += engine::Time::fixedDeltaTime();
    transform()->setPosition(transform()->position() + bullet_Move);
    if (fly_Time > 0.7f && !bullet_ry) {
        // Set before the call, so that a hit reported afterwards cannot return the bullet a second
        // time. BulletInit clears it for the next flight.
        bullet_ry = true;
        if (game_Ctrl) game_Ctrl->OnBuletRecycle(this);
    }
}

void BulletItem::onTriggerEnter2D(engine::Collider2D* other) {
    if (!onLayer(other, MiniGameLayers::kEnemy) || bullet_ry) return;
    bullet_ry = true;
    if (game_Ctrl) game_Ctrl->OnBuletRecycle(this);
}

// ---- pick-up ------------------------------------------------------------------------------------

void DropItem::InitializedUI() {
    int k = engine::Random::range(0, 100);
    // A roll below 90 gives the plain kind 0, anything else a kind from 1 up. It is rolled when
    // the object is built and stays with it through reuse.
    drop_Index = k < 90 ? 0 : engine::Random::range(1, 4);
    item_Icon = componentAt<engine::SpriteRenderer>(*this, "EntityIcon");
    item_Box = sceneObject()->getComponent<engine::BoxCollider2D>();
    if (item_Icon && static_cast<size_t>(drop_Index) < item_Icons.size()) {
        item_Icon->setSprite(item_Icons[static_cast<size_t>(drop_Index)]);
    }
}

void DropItem::OnReveal() {
    // Undoes the switch-off made at the last pick-up; without it a reused item could not be
    // collected.
    if (item_Box) item_Box->setEnabled(true);
}

// Game1 calls this only while its pull is on; otherwise a pick-up lies still.
void DropItem::OnUpdate(engine::Vector3 _target) {
    engine::Vector3 pos = transform()->position();
    transform()->setPosition(pos + unitOrZero(_target - pos) * 0.1f);
}

void DropItem::onTriggerEnter2D(engine::Collider2D* other) {
    if (!onLayer(other, MiniGameLayers::kHero)) return;
    // Switched off first, so that one pick-up is not counted twice.
    if (item_Box) item_Box->setEnabled(false);
    if (game_Ctrl) game_Ctrl->OnDropRecycle(this, drop_Index);
}

std::unique_ptr<engine::Component> DropItem::clone() const {
    auto c = std::make_unique<DropItem>();
    c->item_Icons = item_Icons;
    return c;
}

// ---- damage number ------------------------------------------------------------------------------

void HurtItem::InitializedUI() {
    font_TimeMax = 0.7f;
    auto renderers = sceneObject()->getComponentsInChildren<engine::SpriteRenderer>(true);
    hurt_Show.clear();
    // Starts at 1, leaving the first renderer as it is. The digits are random and unrelated to the
    // damage done; a reused item shows the same ones again.
    for (size_t i = 1; i < renderers.size(); ++i) {
        hurt_Show.emplace_back(renderers[i]);
        int d = engine::Random::range(0, 10);
        if (static_cast<size_t>(d) < hurt_Nums.size()) renderers[i]->setSprite(hurt_Nums[static_cast<size_t>(d)]);
    }
}

void HurtItem::OnUpdate() {
    font_TimeNow += engine::Time::fixedDeltaTime();
    if (font_TimeNow > font_TimeMax) {
        // Set before the call, because recycling runs OnShroud, which puts the timer back to 0.
        font_TimeNow = -1000;
        if (game_Ctrl) game_Ctrl->OnFontRecycle(this);
    }
}

std::unique_ptr<engine::Component> HurtItem::clone() const {
    auto c = std::make_unique<HurtItem>();
    c->hurt_Nums = hurt_Nums;
    c->font_TimeMax = font_TimeMax;
    return c;
}
