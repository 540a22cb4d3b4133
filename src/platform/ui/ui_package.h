// UI packages: our own JSON descriptor (inside a bundle, or given as text) listing a package's items
// (images, components, sounds), their URLs, and the objects built from component items.
//
// Descriptor: {"id": "...", "name": "...", "items": [{"id", "name", "type": "image" | "component" |
// "sound" | "misc", "file" (images, sounds: the bundle asset), "width", "height", "object" (components:
// the object description)}]}. An object description: {"type": "component" | "button" | "progressbar" |
// "list" | "window" | "image" | "loader" | "text" | "richtext" | "input", "name", "x", "y", "width",
// "height", "visible", "touchable", "alpha", "sortingOrder", type-specific fields, "children": [...]};
// "src" names another item of the package (or "url" any item) to build in its place.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class AssetBundle;
class Texture;
}  // namespace engine

namespace ui {

class UIObject;
class UITexture;
class UIPackage;

struct PackageItem {
    UIPackage* owner = nullptr;
    std::string id;
    std::string name;
    std::string type;
    std::string file;
    int width = 0;
    int height = 0;
    std::shared_ptr<const nlohmann::json> object;  // components
    std::string url() const;
};

class UIPackage {
public:
    // Where a package's files come from (a bundle's textures, a folder in tests).
    using TextureSource = std::function<std::shared_ptr<engine::Texture>(const std::string& file)>;

    // Reads the descriptor (the text asset `descriptorName`) of an open bundle and registers the
    // package; its images load from the same bundle on first use. nullptr with `error` on failure.
    static UIPackage* addPackage(const std::shared_ptr<engine::AssetBundle>& bundle, std::string* error = nullptr,
                                 const std::string& descriptorName = "package");
    static UIPackage* addPackageFromDescriptor(std::string_view json, TextureSource textures, std::string* error = nullptr);
    static void removePackage(const std::string& idOrName);
    static void removeAllPackages();
    static UIPackage* getById(const std::string& id);
    static UIPackage* getByName(const std::string& name);

    // "ui://" + package id + item id; empty when the package or the item is missing.
    static std::string getItemURL(const std::string& packageName, const std::string& itemName);
    // Takes "ui://<package id><item id>" and "ui://<package name>/<item name>"; nullptr when missing.
    static PackageItem* getItemByURL(const std::string& url);
    // The id form of a URL ("" when it names no item; a non-package address comes back unchanged).
    static std::string normalizeURL(const std::string& url);
    // A new object tree for a component or image item; nullptr when it is missing or not buildable.
    static UIObject* createObject(const std::string& packageName, const std::string& itemName);
    static UIObject* createObjectFromURL(const std::string& url);
    // The picture of an image item (loaded once); nullptr when missing.
    static std::shared_ptr<UITexture> textureOfURL(const std::string& url);

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    PackageItem* getItem(const std::string& itemId);
    PackageItem* getItemByName(const std::string& itemName);
    const std::vector<std::unique_ptr<PackageItem>>& items() const { return items_; }
    std::shared_ptr<UITexture> texture(PackageItem& item);
    UIObject* createObject(PackageItem& item);

private:
    UIObject* build(const nlohmann::json& description, int depth);
    std::string id_;
    std::string name_;
    std::vector<std::unique_ptr<PackageItem>> items_;
    std::map<std::string, std::shared_ptr<UITexture>> textures_;
    TextureSource source_;
};

}  // namespace ui
