/*
 * Checks the map file decoder, the writer and the cell accessors against files built byte by byte
 * in memory. Most tests decode such a file into a MapData and then read cells back; the failure
 * tests damage a file or announce wrong sizes, and a log capture counts the errors reported.
 * Layers are stored column by column, so value number x * height + y belongs to cell (x, y). A
 * layer stays null until its block has been decoded, and reads of a missing layer give 0.
 */
#include "framework/world_map/map_data.h"

#include "support/log_capture.h"
#include "map_test_util.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace TamloFramework::Scene;
using maptest::gzip;
using maptest::le16;
using maptest::mapFile;

namespace {

using tamlo::test::LogCapture;

// The 3 x 2 example: column-major values 1, 0, 5, 7, 0, 1.
std::vector<uint8_t> exampleFile() {
    // With height 2, cell (1, 0) is value 1 * 2 + 0 = 2, which is 5 in the mask and 303 in the
    // client layer. All six client values differ, so a swapped axis shows at once.
    return mapFile(42, 3, 2, 1.5f, 2, 7, gzip(le16({1, 0, 5, 7, 0, 1})), gzip(le16({101, 202, 303, 404, 505, 606})));
}

}  // namespace

TEST(MapData, DecodesColumnMajorLayersAndHeader) {
    MapData map;
    LogCapture log;
    ASSERT_TRUE(map.DeserializeFile(exampleFile()));
    EXPECT_TRUE((log.size() == 0));
    EXPECT_EQ(map.mapId, 42);
    EXPECT_EQ(map.width, 3);
    EXPECT_EQ(map.height, 2);
    EXPECT_FLOAT_EQ(map.cellSize, 1.5f);
    EXPECT_EQ(map.mapType, 2);
    EXPECT_EQ(map.mapLevel, 7);
    EXPECT_EQ(map.GetMask(0, 1), 0);
    EXPECT_EQ(map.GetMask(1, 0), 5);
    EXPECT_EQ(map.GetMask(2, 1), 1);
    EXPECT_EQ(map.GetMask(1, 1), 7);
    EXPECT_EQ(map.GetClientGridInfo(0, 1), 202);
    // Cell (2, 0) is value 2 * 2 + 0 = 4, and the general accessor must reach the same layer as
    // GetClientGridInfo.
    EXPECT_EQ(map.GetData(LogicCellBrushType::ClientInfo, 2, 0), 505);
    EXPECT_TRUE(map.isLoading);  // the scene cache clears it, not the decoder
}

TEST(MapData, OutsideCellsAndOtherLayersReadZeroAndIgnoreWrites) {
    MapData map;
    ASSERT_TRUE(map.DeserializeFile(exampleFile()));
    // The first four points lie one step past each edge; the last has extreme coordinates, which
    // must be refused before any index is computed from them.
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
        EXPECT_FALSE(map.IsVaildPoint(x, y));
        EXPECT_EQ(map.GetMask(x, y), 0);
        map.SetData(LogicCellBrushType::Mask, x, y, 9);
    }
    // The file carries no check point layer. Reading it gives 0, and writing to it must not create
    // the layer, as the null pointer below shows.
    EXPECT_EQ(map.GetData(LogicCellBrushType::CheckPoint, 0, 0), 0);
    map.SetData(LogicCellBrushType::CheckPoint, 0, 0, 9);
    EXPECT_EQ(map.GetDatas(LogicCellBrushType::CheckPoint), nullptr);
    map.SetData(LogicCellBrushType::Mask, 1, 0, 0);
    EXPECT_EQ(map.GetMask(1, 0), 0);
    EXPECT_EQ(map.GetDatas(LogicCellBrushType::Mask)->at(1, 0), 0);
    // Clearing drops the grids themselves, so the write that follows has nowhere to go.
    map.clearData();
    EXPECT_EQ(map.GetMask(1, 1), 0);
    map.SetData(LogicCellBrushType::Mask, 1, 1, 3);  // no layer: ignored
    EXPECT_EQ(map.GetMask(1, 1), 0);
}

TEST(MapData, SerializeFileRoundTrips) {
    MapData map;
    map.mapId = -5;
    map.width = 4;
    map.height = 3;
    map.cellSize = 0.75f;
    map.mapType = 1;
    map.mapLevel = 3;
    map.masks = std::make_shared<Grid16>(4, 3);
    // The last cell with the largest 16-bit value shows that both bytes survive and nothing is
    // read as signed.
    map.masks->at(3, 2) = 65535;
    map.masks->at(0, 1) = 1;
    // clientGridInfo missing: written as zeros
    MapData back;
    ASSERT_TRUE(back.DeserializeFile(map.SerializeFile()));
    EXPECT_EQ(back.mapId, -5);
    EXPECT_EQ(back.mapType, 1);
    EXPECT_EQ(back.mapLevel, 3);
    EXPECT_FLOAT_EQ(back.cellSize, 0.75f);
    EXPECT_EQ(back.masks->cells(), map.masks->cells());
    ASSERT_NE(back.clientGridInfo, nullptr);
    EXPECT_EQ(back.GetClientGridInfo(3, 2), 0);
    // 3 x 4 and 4 x 3 both hold 12 cells, so comparing counts would let this through and move
    // values to other cells; the writer has to compare width and height.
    map.clientGridInfo = std::make_shared<Grid16>(3, 4);  // same cell count, other shape
    EXPECT_THROW(map.SerializeFile(), std::invalid_argument);
}

TEST(MapData, ZipDataWritesColumnMajorBytes) {
    Grid16 g16(2, 2);
    g16.at(1, 0) = 0x0102;
    auto raw16 = MapData::UnZipData(MapData::ZipData(g16));
    ASSERT_TRUE(raw16);
    // Cell (1, 0) is value 1 * 2 + 0 = 2, so it fills bytes 4 and 5, low byte first: 0x0102
    // becomes 02 01.
    EXPECT_EQ(*raw16, (std::vector<uint8_t>{0, 0, 0, 0, 0x02, 0x01, 0, 0}));
    Grid8 g8(2, 2);
    g8.at(0, 1) = 7;
    g8.at(1, 0) = 9;
    auto raw8 = MapData::UnZipData(MapData::ZipData(g8));
    ASSERT_TRUE(raw8);
    // One byte per cell here: (0, 1) is value 1 and (1, 0) is value 2.
    EXPECT_EQ(*raw8, (std::vector<uint8_t>{0, 7, 9, 0}));
}

TEST(MapData, TruncatedFileLogsOneErrorAndLeavesClientInfoEmpty) {
    auto file = exampleFile();
    file.resize(file.size() - 5);  // cut inside the client-information block
    MapData map;
    LogCapture log;
    bool called = false;
    // DeserializeAsync starts after the map id, so the caller must read the id first and pass on
    // the same reader.
    ByteReader reader(file);
    int32_t id = 0;
    ASSERT_TRUE(reader.readInt32(id));
    map.mapId = id;
    // The flag is checked right after the call, so the callback has to run before DeserializeAsync
    // returns.
    map.DeserializeAsync(reader, [&] { called = true; });
    EXPECT_TRUE(called);  // the callback runs after a failure too
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log.count(engine::LogLevel::Error), 1u);
    EXPECT_EQ(map.clientGridInfo, nullptr);
    EXPECT_EQ(map.GetMask(1, 0), 5);  // the mask block was complete
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) EXPECT_EQ(map.GetClientGridInfo(x, y), 0);
}

// Every malformed file is rejected with one error, allocates no more than the accepted bound and
// leaves the mask layer as stated.
TEST(MapData, MalformedFilesAreRejectedWithOneError) {
    // Six cells fit a 3 x 2 map exactly, so a case using this block fails only through the damage
    // done to it or to its header.
    const auto mask6 = gzip(le16({1, 1, 1, 1, 1, 1}));
    const auto good = exampleFile();
    std::vector<uint8_t> bomb(64 * 1024 * 1024, 0);  // 64 MiB of zeros: ~64 KiB compressed
    const auto bombBlock = gzip(bomb);
    // Clearing alone keeps the capacity; shrinking gives the 64 MiB back before the cases run.
    bomb.clear();
    bomb.shrink_to_fit();
    auto brokenCrc = mask6;
    // A gzip stream ends with a 4-byte checksum and a 4-byte length, so the sixth byte from the
    // end belongs to the checksum.
    brokenCrc[brokenCrc.size() - 6] ^= 0xff;
    auto cutStream = mask6;
    // Cuts into the closing length field: the data is all there, but the stream never reaches its
    // end.
    cutStream.resize(cutStream.size() - 3);
    auto negativeLength = mapFile(1, 3, 2, 1, 0, 0, mask6, mask6);
    // The mask length follows six 4-byte header fields, so it starts at byte 24; four 0xff bytes
    // read as -1.
    negativeLength[24] = 0xff, negativeLength[25] = 0xff, negativeLength[26] = 0xff, negativeLength[27] = 0xff;
    auto overLong = mapFile(1, 3, 2, 1, 0, 0, mask6, mask6);
    overLong[24] = 0xff;  // announces more bytes than the file holds
    auto noInfoLength = mapFile(1, 3, 2, 1, 0, 0, mask6, {});
    // An empty info block consists only of its 4-byte length, so removing four bytes ends the file
    // right after the mask block.
    noInfoLength.resize(noInfoLength.size() - 4);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // True when the damage comes after the mask block, which is then already decoded and stays
        // in the map.
        bool masksSet;
    };
    // The cut points follow the layout: 4 bytes hold just the id, 22 end inside the level field,
    // and 24 complete the header without a mask length.
    std::vector<Case> cases = {
        {"empty file", {}, false},
        {"only the id", std::vector<uint8_t>(good.begin(), good.begin() + 4), false},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 22), false},
        {"no mask length", std::vector<uint8_t>(good.begin(), good.begin() + 24), false},
        {"negative mask length", negativeLength, false},
        {"mask length past the end", overLong, false},
        {"negative width", mapFile(1, -3, 2, 1, 0, 0, mask6, mask6), false},
        {"negative height", mapFile(1, 3, INT32_MIN, 1, 0, 0, mask6, mask6), false},
        {"huge size", mapFile(1, 1 << 20, 1 << 20, 1, 0, 0, mask6, mask6), false},
        {"size product overflows", mapFile(1, INT32_MAX, INT32_MAX, 1, 0, 0, mask6, mask6), false},
        {"garbage block", mapFile(1, 3, 2, 1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}, mask6), false},
        {"empty block", mapFile(1, 3, 2, 1, 0, 0, {}, mask6), false},
        {"bad checksum", mapFile(1, 3, 2, 1, 0, 0, brokenCrc, mask6), false},
        {"cut gzip stream", mapFile(1, 3, 2, 1, 0, 0, cutStream, mask6), false},
        {"block longer than the map", mapFile(1, 3, 2, 1, 0, 0, gzip(le16({1, 1, 1, 1, 1, 1, 1})), mask6), false},
        {"gzip bomb", mapFile(1, 4, 4, 1, 0, 0, bombBlock, mask6), false},
        {"bomb in the second block", mapFile(1, 3, 2, 1, 0, 0, mask6, bombBlock), true},
        {"no info length", noInfoLength, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map for each case, so a mask layer found afterwards can only come from this
        // decode.
        MapData map;
        LogCapture log;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(map.DeserializeFile(c.file));
        // A generous limit that still catches a decoder working through the announced size instead
        // of stopping at its bound.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(log.count(engine::LogLevel::Error), 1u);
        EXPECT_EQ(map.masks != nullptr, c.masksSet);
        EXPECT_EQ(map.clientGridInfo, nullptr);
        EXPECT_EQ(map.GetClientGridInfo(0, 0), 0);
    }
}

TEST(MapData, ShortBlockLeavesRemainingCellsZero) {
    MapData map;
    LogCapture log;
    // Three values fill (0, 0), (0, 1) and (1, 0) in column order. The client block is a valid
    // gzip stream with no content, unlike the zero-byte block rejected above.
    ASSERT_TRUE(map.DeserializeFile(mapFile(1, 3, 2, 1, 0, 0, gzip(le16({4, 5, 6})), gzip({}))));
    EXPECT_TRUE((log.size() == 0));
    EXPECT_EQ(map.GetMask(0, 0), 4);
    EXPECT_EQ(map.GetMask(1, 0), 6);
    EXPECT_EQ(map.GetMask(1, 1), 0);
    EXPECT_EQ(map.GetMask(2, 1), 0);
}

TEST(MapData, EmptyMapDecodes) {
    MapData map;
    // A 0 x 0 map still needs two valid gzip streams, each with nothing inside.
    ASSERT_TRUE(map.DeserializeFile(mapFile(3, 0, 0, 1, 0, 0, gzip({}), gzip({}))));
    EXPECT_EQ(map.GetMask(0, 0), 0);
    EXPECT_FALSE(map.IsVaildPoint(0, 0));
}

// A failed re-decode into a map that already holds grids changes width/height but keeps the old
// grids: reads stay inside those grids.
TEST(MapData, FailedRedecodeKeepsReadsInsideOldGrids) {
    MapData map;
    ASSERT_TRUE(map.DeserializeFile(exampleFile()));
    LogCapture log;
    EXPECT_FALSE(map.DeserializeFile(mapFile(42, 1000, 1000, 1, 0, 0, {9, 9}, {})));
    EXPECT_EQ(map.width, 1000);
    EXPECT_EQ(map.GetMask(1, 0), 5);
    // Inside the new 1000 x 1000 size but outside the old 3 x 2 grid, so the bounds must come from
    // the grid and not from width and height.
    EXPECT_EQ(map.GetMask(500, 500), 0);
    map.SetData(LogicCellBrushType::Mask, 999, 999, 1);
}

// Decoding stops at the failure: fields read before it take the new values, the rest keep theirs.
TEST(MapData, FailedDecodeKeepsTheFieldsReadSoFar) {
    MapData map;
    ASSERT_TRUE(map.DeserializeFile(exampleFile()));
    auto other = mapFile(5, 8, 9, 2.5f, 1, 3, gzip(le16(std::vector<uint16_t>(72, 1))), {});
    // Bytes 16 to 19 hold mapType, so 18 bytes leave the first four fields complete and half of
    // the fifth.
    other.resize(18);  // cut inside mapType
    LogCapture log;
    EXPECT_FALSE(map.DeserializeFile(other));
    EXPECT_EQ(log.count(engine::LogLevel::Error), 1u);
    EXPECT_EQ(map.mapId, 5);
    EXPECT_EQ(map.width, 8);
    EXPECT_EQ(map.height, 9);
    EXPECT_FLOAT_EQ(map.cellSize, 2.5f);
    EXPECT_EQ(map.mapType, 2);
    EXPECT_EQ(map.mapLevel, 7);
    EXPECT_EQ(map.GetMask(1, 0), 5);  // the old grids stay
    EXPECT_EQ(map.GetClientGridInfo(0, 1), 202);
}

TEST(MapData, UnZipDataHonoursItsBound) {
    std::vector<uint8_t> raw(100000, 7);
    auto block = gzip(raw);
    auto full = MapData::UnZipData(block);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, raw);
    std::string error;
    // The bound is inclusive: 99999 is one byte too small for this block, while 100000 is accepted
    // below.
    EXPECT_FALSE(MapData::UnZipData(block, 99999, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(MapData::UnZipData(block, 100000));
    // Only the first three bytes of a gzip header: a valid start that ends too early must fail as
    // well.
    EXPECT_FALSE(MapData::UnZipData(std::vector<uint8_t>{0x1f, 0x8b, 8}, 1000, &error));
}

TEST(MapData, SafeValueNeedsATableEntryOfOne) {
    MapData map;
    // Without a table no cell is safe.
    EXPECT_FALSE(map.GetSafeValue({1, 1}));
    map.safeAreaDict = std::make_unique<std::unordered_map<GridCell, int32_t, GridCellHash>>();
    (*map.safeAreaDict)[{1, 1}] = 1;
    (*map.safeAreaDict)[{2, 1}] = 10;
    EXPECT_TRUE(map.GetSafeValue({1, 1}));
    // The value must be exactly 1; an entry of 10 counts no more than a missing one.
    EXPECT_FALSE(map.GetSafeValue({2, 1}));
    EXPECT_FALSE(map.GetSafeValue({3, 1}));
}
