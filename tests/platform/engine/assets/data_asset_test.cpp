// Data assets read through the reader registered for their type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/engine/assets/data_asset.h"

using namespace engine;

namespace {

// Registers a reader for one made-up type, then parses JSON texts through it. The good text checks
// typed access before and after unloading; the table checks that each malformed text yields no
// asset and an error naming the cause. Registration has to come first, since parsing looks the
// reader up by type name.
TEST(DataAssetTest, ReadsThroughTheRegisteredReaderAndRefusesOtherShapes) {
    DataTypes::registerType<int>("Count", [](const nlohmann::json& f, const AssetResolver&, std::string& error) {
        // The comma expression sets the message and still returns a null pointer, which is how a
        // reader refuses.
        if (!f.contains("n") || !f["n"].is_number_integer()) return error = "n missing", std::shared_ptr<const int>();
        return std::make_shared<const int>(f["n"].get<int>());
    });
    std::string error;
    auto ok = DataAsset::parse("c", R"({"type":"Count","fields":{"n":4}})", nullptr, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(*ok->get<int>(), 4);
    // Asking for a type other than the one the reader made gives null, not a conversion.
    EXPECT_FALSE(ok->get<float>());
    ok->unload();
    EXPECT_FALSE(ok->get<int>());
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"not json", "not a JSON object"},     {R"({"fields":{}})", "names no type"},
        {R"({"type":"Nope"})", "no reader"},   {R"({"type":"Count","fields":3})", "not an object"},
        {R"({"type":"Count"})", "n missing"},  {R"({"type":"Count","fields":{"n":"x"}})", "n missing"},
    };
    for (const Case& c : cases) {
        // Cleared so that a message left by the previous case cannot satisfy this one.
        error.clear();
        EXPECT_FALSE(DataAsset::parse("c", c.text, nullptr, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
