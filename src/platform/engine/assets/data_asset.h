// Data assets: settings authored with the content, one `.data.json` file each:
// {"type": "<registered type>", "fields": {...}}. The reader registered for the type builds the value
// once, when the bundle loads it; code reads it back as that C++ type.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <typeindex>

#include "platform/engine/assets/assets.h"

namespace engine {

class DataAsset : public Asset {
public:
    static constexpr AssetType kType = AssetType::Data;
    DataAsset(std::string name, std::string dataType, std::type_index valueType, std::shared_ptr<const void> value)
        : Asset(std::move(name)), dataType_(std::move(dataType)), valueType_(valueType), value_(std::move(value)) {}

    // {"type", "fields"}: the type must be registered (DataTypes) and its reader accept the fields.
    static std::shared_ptr<DataAsset> parse(std::string name, std::string_view json, const AssetResolver& resolve,
                                            std::string& error);

    // The registered type name the file gave.
    const std::string& dataType() const { return dataType_; }
    // The value when it was read as a T; nullptr for another type or once unloaded.
    template <class T>
    std::shared_ptr<const T> get() const {
        if (!value_ || valueType_ != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<const T>(value_);
    }
    // A copy with its own instance id sharing the (immutable) value.
    std::shared_ptr<DataAsset> copy() const {
        return std::make_shared<DataAsset>(name(), dataType_, valueType_, value_);
    }
    void unload() override { value_.reset(); }

private:
    std::string dataType_;
    std::type_index valueType_;
    std::shared_ptr<const void> value_;
};

// Readers of data asset types by name, registered by the modules that define the types.
class DataTypes {
public:
    template <class T>
    using Reader = std::function<std::shared_ptr<const T>(const nlohmann::json& fields, const AssetResolver& resolve,
                                                          std::string& error)>;
    // Replaces an earlier reader of the name.
    template <class T>
    static void registerType(std::string name, Reader<T> reader) {
        registerErased(std::move(name), std::type_index(typeid(T)),
                       [reader = std::move(reader)](const nlohmann::json& fields, const AssetResolver& resolve,
                                                    std::string& error) -> std::shared_ptr<const void> {
                           return reader(fields, resolve, error);
                       });
    }
    static bool isRegistered(std::string_view name);

private:
    friend class DataAsset;
    using ErasedReader = std::function<std::shared_ptr<const void>(const nlohmann::json&, const AssetResolver&,
                                                                   std::string&)>;
    static void registerErased(std::string name, std::type_index type, ErasedReader reader);
};

}  // namespace engine
