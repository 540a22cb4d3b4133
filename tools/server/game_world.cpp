/*
 * Keeps the players of the sample game, one for each connection, and decides what they may do on a
 * hex map. load must succeed first: it builds the map, the path finder and the word tree that the
 * other calls read. login then places a player, and move and attack work from the cell stored for
 * it, which only an accepted move changes. Nothing here sends data or locks, so the caller passes
 * results on and must keep its calls on one thread.
 */
#include "game_world.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/text/match/plain_matcher.h"
#include "framework/text/match/utf16_text.h"
#include "framework/world_map/hex_geometry.h"

namespace tamlo::server {

namespace {

// Word lists and map files are small; anything larger is not one.
constexpr std::streamsize kMaxFileBytes = 64 * 1024 * 1024;

bool readFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_cast<std::streamsize>(out.size()) > kMaxFileBytes) {
        error = path + ": larger than 64 MB";
        return false;
    }
    return true;
}

}  // namespace

// Everything is built in local objects and moved into the members only at the end, so a failed
// load leaves the world as it was.
bool GameWorld::load(const std::string& mapFile, const std::string& wordFile, std::string& error) {
    std::string bytes;
    if (!readFile(mapFile, bytes, error)) return false;
    auto map = std::make_unique<Scene::MapData>();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The size test is written as a negation so that a NaN is rejected as well, which cellSize <=
    // 0 would let through.
    if (!map->DeserializeFile({data, bytes.size()}) || !map->masks || !(map->cellSize > 0)) {
        error = mapFile + ": not a valid map data file";
        return false;
    }
    // The finder as the client's scene cache sets it up for the map.
    AStar::AGridInfo info;
    info.nodeType = AStar::ANodeType::Hexagon;
    info.width = map->width;
    info.height = map->height;
    // The square root of 3 is the ratio between a hexagon's width across its flat sides and the
    // length of one side.
    info.cellSize = map->cellSize * Scene::kSqrt3;
    info.offset_x = map->offset_x;
    info.offset_y = map->offset_y;
    info.blocks = map->masks;
    auto nav = std::make_unique<AStar::AstarNav>();
    nav->SetGridInfo(info);

    auto words = std::make_unique<Utility::WordNode>();
    if (!wordFile.empty()) {
        std::string text;
        if (!readFile(wordFile, text, error)) return false;
        std::u16string all = Utility::Text::fromUtf8(text);
        // A leading byte order mark would otherwise become part of the first word, which would
        // then never match.
        if (!all.empty() && all.front() == u'\uFEFF') all.erase(0, 1);
        std::u16string line;
        auto addLine = [&words](std::u16string w) {
            // As the client's list reader: "." and "*" are dropped, the rest lower-cased.
            std::erase_if(w, [](char16_t c) { return c == u'.' || c == u'*'; });
            if (w.empty()) return;  // an empty word would match every text
            Utility::Text::lowerInPlace(w);
            words->add(w);
        };
        // Either character ends a line, so a CR LF pair yields an extra empty line, which addLine
        // drops.
        for (char16_t c : all) {
            if (c == u'\n' || c == u'\r') {
                addLine(std::move(line));
                // A moved-from string has no guaranteed content, so it is emptied before the next
                // line is collected.
                line.clear();
            } else {
                line += c;
            }
        }
        // The last word may have no line break after it.
        addLine(std::move(line));
    }
    _map = std::move(map);
    _nav = std::move(nav);
    _words = std::move(words);
    return true;
}

bool GameWorld::walkable(int32_t x, int32_t y) const { return _nav && _nav->IsWalkable(x, y); }

const WorldPlayer& GameWorld::login(uint64_t connection, const std::string& name) {
    auto it = _players.find(connection);
    if (it != _players.end()) {
        it->second.name = name;
        return it->second;
    }
    WorldPlayer p;
    // Ids start at 1 and are not reused after a player leaves, so none can equal the practice
    // target's id 0.
    p.id = _nextId++;
    p.name = name;
    // The first walkable cell nobody stands on, row by row.
    bool placed = false;
    // If 0,0 is blocked and another player stands on 1,0, the new player gets 2,0, provided that
    // cell is walkable.
    for (int32_t y = 0; y < height() && !placed; ++y) {
        for (int32_t x = 0; x < width() && !placed; ++x) {
            if (!walkable(x, y)) continue;
            bool taken = false;
            for (const auto& [c, other] : _players) taken = taken || (other.cell == Scene::GridCell{x, y});
            if (!taken) {
                p.cell = {x, y};
                placed = true;
            }
        }
    }
    return _players.emplace(connection, std::move(p)).first->second;
}

void GameWorld::leave(uint64_t connection) { _players.erase(connection); }

const WorldPlayer* GameWorld::player(uint64_t connection) const {
    auto it = _players.find(connection);
    return it == _players.end() ? nullptr : &it->second;
}

std::vector<const WorldPlayer*> GameWorld::players() const {
    std::vector<const WorldPlayer*> out;
    for (const auto& [c, p] : _players) out.push_back(&p);
    return out;
}

MoveResult GameWorld::move(uint64_t connection, int32_t x, int32_t y, std::vector<Scene::GridCell>& path) {
    path.clear();
    auto it = _players.find(connection);
    if (it == _players.end() || !_nav) return MoveResult::NoPath;
    if (!walkable(x, y)) return MoveResult::NotWalkable;
    WorldPlayer& p = it->second;
    // The finder is not asked for a path to the cell the player is already on; the answer is that
    // single cell.
    if (p.cell == Scene::GridCell{x, y}) {
        path.push_back(p.cell);
        return MoveResult::Accepted;
    }
    // A path the finder cut short at its length limit does not start at the start: refused.
    if (!_nav->FindPath(p.cell.x, p.cell.y, x, y, path) || path.empty() || path.front() != p.cell ||
        path.back() != Scene::GridCell{x, y}) {
        path.clear();
        return MoveResult::NoPath;
    }
    p.cell = {x, y};
    return MoveResult::Accepted;
}

// The largest of the three differences is the number of steps. From 0,0 to 8,3: row 3 gives q = 8
// - (3 - 1) / 2 = 7, so the differences are 7, 3 and 10 and the distance is 10, just within
// kAttackRange.
int64_t GameWorld::cellDistance(Scene::GridCell a, Scene::GridCell b) {
    // Offset cells to axial ones, where a step changes q, r or both by one in opposite ways.
    auto axial = [](Scene::GridCell c) {
        const int64_t r = c.y;
        return std::pair<int64_t, int64_t>{c.x - (r - (r & 1)) / 2, r};
    };
    const auto [aq, ar] = axial(a);
    const auto [bq, br] = axial(b);
    const int64_t dq = aq - bq, dr = ar - br;
    return std::max({std::abs(dq), std::abs(dr), std::abs(dq + dr)});
}

AttackResult GameWorld::attack(uint64_t connection, int32_t targetId) const {
    const WorldPlayer* me = player(connection);
    if (!me) return AttackResult::NotInWorld;
    if (targetId == me->id) return AttackResult::OwnUnit;
    std::optional<Scene::GridCell> at;
    if (targetId == kPracticeTargetId) at = kPracticeTargetCell;
    // Players are keyed by connection, so finding one by its id takes a walk through all of them.
    for (const auto& [c, p] : _players)
        if (p.id == targetId) at = p.cell;
    if (!at) return AttackResult::NoSuchTarget;
    return cellDistance(me->cell, *at) <= kAttackRange ? AttackResult::Hit : AttackResult::OutOfRange;
}

std::string GameWorld::filter(const std::string& text) const {
    if (!_words) return text;
    std::u16string whole = Utility::Text::fromUtf8(text), lowered;
    // Matching runs on the lowered copy while the mask is written into whole, so unmasked text
    // keeps its capitals. The two must correspond position by position.
    Utility::Text::stripAndLower(whole, nullptr, lowered);
    Utility::PlainMatcher::mask(*_words, lowered, whole);
    return Utility::Text::toUtf8(whole);
}

}  // namespace tamlo::server
