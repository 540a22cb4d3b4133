/*
 * Turns the JSON text of a data asset into a typed value through a reader looked up by type name.
 * The map of readers is shared by the whole process, so a type must be registered before an asset
 * naming it is parsed. The C++ type stored beside the reader goes into the asset, where get()
 * compares it before casting the erased pointer back.
 */
#include "platform/engine/assets/data_asset.h"

#include <map>
#include <nlohmann/json.hpp>

namespace engine {

namespace {
struct Registered {
    std::type_index type;
    std::function<std::shared_ptr<const void>(const nlohmann::json&, const AssetResolver&, std::string&)> reader;
};
std::map<std::string, Registered, std::less<>>& registry() {
    // Built on first use, so registrations from other files' static initialisers find it ready.
    static std::map<std::string, Registered, std::less<>> r;
    return r;
}
}  // namespace

void DataTypes::registerErased(std::string name, std::type_index type, ErasedReader reader) {
    registry().insert_or_assign(std::move(name), Registered{type, std::move(reader)});
}

bool DataTypes::isRegistered(std::string_view name) { return registry().find(name) != registry().end(); }

std::shared_ptr<DataAsset> DataAsset::parse(std::string name, std::string_view text, const AssetResolver& resolve,
                                            std::string& error) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "data asset " + name + " is not a JSON object";
        return nullptr;
    }
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) {
        error = "data asset " + name + " names no type";
        return nullptr;
    }
    const std::string typeName = type->get<std::string>();
    auto it = registry().find(typeName);
    if (it == registry().end()) {
        error = "data asset " + name + ": no reader for type " + typeName;
        return nullptr;
    }
    // Passed when "fields" is absent, so the reader gets an object either way; an explicit null is
    // refused.
    static const nlohmann::json kNoFields = nlohmann::json::object();
    auto fields = j.find("fields");
    if (fields != j.end() && !fields->is_object()) {
        error = "data asset " + name + ": fields are not an object";
        return nullptr;
    }
    std::string why;
    // The reader sees JSON that dies when parse() returns, so its value must keep no references
    // into it.
    std::shared_ptr<const void> value = it->second.reader(fields == j.end() ? kNoFields : *fields, resolve, why);
    if (!value) {
        error = "data asset " + name + " (" + typeName + "): " + (why.empty() ? "fields refused" : why);
        return nullptr;
    }
    return std::make_shared<DataAsset>(std::move(name), typeName, it->second.type, std::move(value));
}

}  // namespace engine
