/*
 * Checks the layers below a loaded bundle: the 128-bit hash, the rules for member names, the
 * writer and reader of the archive format, and the manifest of dependencies between bundles.
 * Well-formed input goes through a write and read round trip. Malformed input is mostly assembled
 * by hand with rawZip or as JSON text, since BundleWriter refuses some of it, and must come back
 * as a failure with a message. Opening an archive checks its index, while damage inside a member
 * shows only when that member is read.
 */
#include <gtest/gtest.h>

#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/bundle_format.h"
#include "bundle_test_util.h"

using namespace engine;
using tamlo::test::bytesOf;
using tamlo::test::rawZip;

// Printing gives lower-case digits, and parsing also takes upper case. The two refused texts are
// one digit short (31) and 32 characters long with a g, which is not a hex digit. A default hash
// counts as not valid.
TEST(Hash128, Md5PrintsAndParsesAsThirtyTwoDigits) {
    Hash128 h = Hash128::md5("abc");
    EXPECT_EQ(h.toString(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hash128::parse("900150983CD24FB0D6963F7D28E17F72"), h);
    EXPECT_FALSE(Hash128::parse("900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(Hash128::parse("g00150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(Hash128{}.isValid());
}

// Dots within a segment are fine, as in a.b/c. Refused are an empty name, absolute paths, "." and
// ".." segments, empty segments including a trailing slash, drive letters, backslashes and control
// characters.
TEST(BundleFormat, MemberNamesThatLeaveTheArchiveAreUnsafe) {
    for (const char* ok : {"a", "assets/lua/x.lua.bytes", "a.b/c"}) EXPECT_TRUE(isSafeMemberName(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "a/", "c:/x", "a\\b", "a\nb"}) {
        EXPECT_FALSE(isSafeMemberName(bad)) << bad;
    }
}

namespace {
// Builds the same two-member bundle on each call. If the writer fails, the failure is recorded and
// an empty vector returned, so the caller can carry on without touching an empty optional.
std::vector<uint8_t> sampleBundle() {
    BundleWriter w("resroot/ui/main");
    w.add({"assets/resroot/ui/main/readme.txt", "readme", AssetType::TextAsset, "assets/resroot/ui/main/readme.txt", {}},
          bytesOf("hello"));
    w.add({"assets/resroot/ui/main/data.bytes", "data", AssetType::TextAsset, "assets/resroot/ui/main/data.bytes", {}},
          std::vector<uint8_t>(5000, 0x41));
    std::string error;
    auto bytes = w.finish(error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(std::vector<uint8_t>{});
}
}  // namespace

TEST(BundleFormat, WriterIsDeterministicAndReadsBack) {
    auto a = sampleBundle();
    auto b = sampleBundle();
    // Same input must give the same bytes. Two empty vectors would also be equal, so the open
    // below is what shows that there is a real bundle behind this.
    EXPECT_EQ(a, b);
    std::string error;
    auto archive = BundleArchive::open(a, error);
    ASSERT_TRUE(archive) << error;
    ASSERT_EQ(archive->index().entries.size(), 2u);
    EXPECT_EQ(archive->index().bundle, "resroot/ui/main");
    auto data = archive->read("assets/resroot/ui/main/data.bytes", error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(*data, std::vector<uint8_t>(5000, 0x41));
}

// Both refusals are checked at finish. In the second writer the paths a and b differ but both
// entries store their data under the member name a, which would make one overwrite or hide the
// other.
TEST(BundleFormat, WriterRefusesUnsafeOrRepeatedMembers) {
    std::string error;
    BundleWriter w("x");
    w.add({"../x", "x", AssetType::TextAsset, "../x", {}}, bytesOf("a"));
    EXPECT_FALSE(w.finish(error));
    BundleWriter d("x");
    d.add({"a", "a", AssetType::TextAsset, "a", {}}, bytesOf("a"));
    d.add({"b", "b", AssetType::TextAsset, "a", {}}, bytesOf("b"));
    EXPECT_FALSE(d.finish(error));
}

TEST(BundleFormat, MalformedBundlesOpenAsErrors) {
    const std::string goodEntry = R"({"path":"a.txt","name":"a","type":"TextAsset","file":"a.txt"})";
    // Wraps entry text in an otherwise valid index, so that a case built with it is wrong only in
    // what it passes in.
    auto index = [](const std::string& assets) { return R"({"format":1,"bundle":"b","assets":[)" + assets + "]}"; };
    auto good = rawZip({{"bundle.json", index(goodEntry)}, {"a.txt", "hi"}});
    // A ZIP keeps its central directory at the end, so the first half of the file has lost it.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> flipped = good;
    // Damage the stored data of a.txt (the last local member before the central directory).
    for (size_t i = 0; i + 1 < flipped.size(); ++i) {
        // Relies on the index text not containing the letters hi, so the first match is the
        // member's data. Changing one letter makes the data disagree with the CRC-32 stored in the
        // archive while the sizes stay right.
        if (flipped[i] == 'h' && flipped[i + 1] == 'i') {
            flipped[i] = 'H';
            break;
        }
    }

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // These range from bytes that are no archive, through an index of the wrong shape, to single
    // bad fields in an entry. The value 1e300 is a legal JSON number but far beyond the largest
    // float, about 3.4e38.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a zip", bytesOf("this is not an archive at all, just text")},
        {"truncated", truncated},
        {"no index", rawZip({{"a.txt", "hi"}})},
        {"index not JSON", rawZip({{"bundle.json", "{nope"}, {"a.txt", "hi"}})},
        {"index not an object", rawZip({{"bundle.json", "[1,2]"}})},
        {"wrong format", rawZip({{"bundle.json", R"({"format":2,"assets":[]})"}})},
        {"asset list missing", rawZip({{"bundle.json", R"({"format":1})"}})},
        {"asset not an object", rawZip({{"bundle.json", index("3")}})},
        {"missing field", rawZip({{"bundle.json", index(R"({"path":"a.txt","type":"TextAsset","file":"a.txt"})")}})},
        {"field of wrong type", rawZip({{"bundle.json", index(R"({"path":1,"name":"a","type":"TextAsset","file":"a.txt"})")}})},
        {"unknown type", rawZip({{"bundle.json", index(R"({"path":"a.txt","name":"a","type":"Mesh","file":"a.txt"})")}, {"a.txt", "x"}})},
        {"upper-case path", rawZip({{"bundle.json", index(R"({"path":"A.txt","name":"a","type":"TextAsset","file":"a.txt"})")}, {"a.txt", "x"}})},
        {"file outside", rawZip({{"bundle.json", index(R"({"path":"a.txt","name":"a","type":"TextAsset","file":"../a.txt"})")}, {"a.txt", "x"}})},
        {"absolute file", rawZip({{"bundle.json", index(R"({"path":"a.txt","name":"a","type":"TextAsset","file":"/etc/passwd"})")}})},
        {"file is the index", rawZip({{"bundle.json", index(R"({"path":"a.txt","name":"a","type":"TextAsset","file":"bundle.json"})")}})},
        {"missing file", rawZip({{"bundle.json", index(goodEntry)}})},
        {"repeated path", rawZip({{"bundle.json", index(goodEntry + "," + goodEntry)}, {"a.txt", "x"}})},
        {"sprite settings on text", rawZip({{"bundle.json", index(R"({"path":"a.txt","name":"a","type":"TextAsset","file":"a.txt","sprite":{}})")}, {"a.txt", "x"}})},
        {"huge pixels per unit", rawZip({{"bundle.json", index(R"({"path":"a.png","name":"a","type":"Sprite","file":"a.png","sprite":{"pixelsPerUnit":1e300}})")}, {"a.png", "x"}})},
        {"bad sprite rect", rawZip({{"bundle.json", index(R"({"path":"a.png","name":"a","type":"Sprite","file":"a.png","sprite":{"rect":[0,0,-1,2]}})")}, {"a.png", "x"}})},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a non-empty one proves that this very call reported a
        // reason.
        std::string error;
        EXPECT_FALSE(BundleArchive::open(c.bytes, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }

    std::string error;
    // The undamaged archive must open, or the refusals above could come from rawZip itself.
    ASSERT_TRUE(BundleArchive::open(good, error)) << error;
    // A member larger than the limit is refused at open.
    EXPECT_FALSE(BundleArchive::open(good, error, 1));
    EXPECT_NE(error.find("too large"), std::string::npos);
    // Damaged member data opens (the index is fine) but cannot be read.
    auto damaged = BundleArchive::open(flipped, error);
    ASSERT_TRUE(damaged) << error;
    EXPECT_FALSE(damaged->read("a.txt", error));
}

// The bundles form a graph with a cycle: a needs b and c, b needs d, and c needs d and a again.
// The walk has to end, list each bundle once and leave out the one asked about.
TEST(AssetBundleManifest, DependenciesAreReportedRecursivelyEachOnce) {
    AssetBundleManifest m;
    auto h = [](const char* s) { return Hash128::md5(s); };
    // Names b.ab and c.ab before they are added, so addBundle accepts dependencies it does not
    // know yet; a repeated bundle name is refused at once.
    ASSERT_TRUE(m.addBundle({"a.ab", h("a"), {"b.ab", "c.ab"}}));
    ASSERT_TRUE(m.addBundle({"b.ab", h("b"), {"d.ab"}}));
    ASSERT_TRUE(m.addBundle({"c.ab", h("c"), {"d.ab", "a.ab"}}));
    ASSERT_TRUE(m.addBundle({"d.ab", h("d"), {}}));
    EXPECT_FALSE(m.addBundle({"d.ab", h("d"), {}}));

    std::string error;
    auto parsed = AssetBundleManifest::parse(m.toJson(), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->getAllAssetBundles(), (std::vector<std::string>{"a.ab", "b.ab", "c.ab", "d.ab"}));
    // Depth first: b, then its dependency d, then c, whose d is already listed and whose a is the
    // start. Going breadth first would give b, c, d.
    EXPECT_EQ(parsed->getAllDependencies("a.ab"), (std::vector<std::string>{"b.ab", "d.ab", "c.ab"}));
    EXPECT_EQ(parsed->getAllDependencies("c.ab"), (std::vector<std::string>{"d.ab", "a.ab", "b.ab"}));
    EXPECT_EQ(parsed->getDirectDependencies("b.ab"), (std::vector<std::string>{"d.ab"}));
    // An unknown bundle is not an error here: it has no dependencies, and its hash below is simply
    // not valid.
    EXPECT_TRUE(parsed->getAllDependencies("unknown.ab").empty());
    EXPECT_EQ(parsed->getAssetBundleHash("c.ab"), h("c"));
    EXPECT_FALSE(parsed->getAssetBundleHash("x.ab").isValid());
}

TEST(AssetBundleManifest, MalformedManifestsAreRefused) {
    // The quotes are part of the string, so it can be spliced into the texts as a complete JSON
    // value.
    const std::string hash = "\"900150983cd24fb0d6963f7d28e17f72\"";
    // The later texts carry a valid hash, so the refusal must come from the repeated name, the
    // unknown or self dependency, the name leaving the directory, or the dependency that is not a
    // string. A bundle may not depend on itself directly, though the longer cycle in the test
    // above is accepted.
    const std::vector<std::string> texts = {
             std::string("not json"),
             std::string(R"({"format":1})"),
             std::string(R"({"format":1,"bundles":[{"name":"a"}]})"),
             R"({"format":1,"bundles":[{"name":"a","hash":"xyz"}]})",
             R"({"format":1,"bundles":[{"name":"a","hash":)" + hash + R"(},{"name":"a","hash":)" + hash + "}]}",
             R"({"format":1,"bundles":[{"name":"a","hash":)" + hash + R"(,"dependencies":["b"]}]})",
             R"({"format":1,"bundles":[{"name":"a","hash":)" + hash + R"(,"dependencies":["a"]}]})",
             R"({"format":1,"bundles":[{"name":"../a","hash":)" + hash + "}]}",
             R"({"format":1,"bundles":[{"name":"a","hash":)" + hash + R"(,"dependencies":[7]}]})",
    };
    for (const std::string& text : texts) {
        std::string error;
        EXPECT_FALSE(AssetBundleManifest::parse(text, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}
