// The sample game's world on the server: players by connection, their units' cells on the map the
// client uses, move orders checked with the client's path finder, chat through the word filter.
// Everything lives in memory and is gone when the server stops.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/text/match/word_node.h"
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/map_data.h"

namespace tamlo::server {

namespace Scene = TamloFramework::Scene;
namespace AStar = TamloFramework::AStar;
namespace Utility = TamloFramework::Utility;

// Push commands the world sends (the client registers its handlers by these).
inline constexpr int32_t kPushPlayerJoined = 400;  // int id, string name, int x, int y
inline constexpr int32_t kPushUnitMoved = 401;     // int id, int cell count, count x (int x, int y)
inline constexpr int32_t kPushChat = 402;          // int id, string name, string filtered text
inline constexpr int32_t kPushClock = 403;         // long server time in milliseconds since 1970
inline constexpr int32_t kPushPlayerLeft = 404;    // int id
inline constexpr int32_t kPushAttack = 405;        // int attacker id, int target id

// Answers of a move order.
enum class MoveResult : int32_t { Accepted = 0, NotWalkable = 1, NoPath = 2 };

// Answers of an attack. The server answers the first two; the others it refuses as a bad target.
enum class AttackResult : int32_t { Hit = 0, OutOfRange = 1, NoSuchTarget = 2, OwnUnit = 3, NotInWorld = 4 };

// Target id 0 is the straw target every client places on this cell, for a player alone in the world.
inline constexpr int32_t kPracticeTargetId = 0;
inline constexpr Scene::GridCell kPracticeTargetCell{8, 3};
// How far an arrow carries, in cells.
inline constexpr int32_t kAttackRange = 10;

struct WorldPlayer {
    int32_t id = 0;
    std::string name;
    Scene::GridCell cell{};
};

class GameWorld {
public:
    // Loads the map data file (the one the client's bundle holds) and, if given, the word list
    // (one word a line, as the client's word filter reads it). False with the reason in `error`.
    bool load(const std::string& mapFile, const std::string& wordFile, std::string& error);
    bool loaded() const { return _map != nullptr; }

    // A connection's login: a new player on the first free start cell. Logging in again on the
    // same connection keeps the player and renames it.
    const WorldPlayer& login(uint64_t connection, const std::string& name);
    void leave(uint64_t connection);
    const WorldPlayer* player(uint64_t connection) const;
    std::vector<const WorldPlayer*> players() const;

    // Checks the order against the map (goal inside and walkable, a path within the finder's
    // limits) and on acceptance moves the player to the goal; `path` gets the cells, start first.
    MoveResult move(uint64_t connection, int32_t x, int32_t y, std::vector<Scene::GridCell>& path);

    // Checks an attack of the connection's player on target `targetId` (a player's id or
    // kPracticeTargetId): the target exists, is not the attacker, and stands within kAttackRange
    // cells of the attacker's cell (its last accepted goal).
    AttackResult attack(uint64_t connection, int32_t targetId) const;

    // Steps between two cells on the path finder's hex neighbourhood (odd rows shifted right),
    // walls aside: an arrow flies over them.
    static int64_t cellDistance(Scene::GridCell a, Scene::GridCell b);

    // The text with every listed word masked by "*", matched as the client's filter does on text
    // kept whole (spaces and punctuation stay).
    std::string filter(const std::string& text) const;

    int32_t width() const { return _map ? _map->width : 0; }
    int32_t height() const { return _map ? _map->height : 0; }
    bool walkable(int32_t x, int32_t y) const;

private:
    std::unique_ptr<Scene::MapData> _map;
    std::unique_ptr<AStar::AstarNav> _nav;
    std::unique_ptr<Utility::WordNode> _words;
    std::map<uint64_t, WorldPlayer> _players;
    int32_t _nextId = 1;
};

}  // namespace tamlo::server
