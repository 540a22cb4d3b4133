#include "platform/ui/ui_package.h"

#include <nlohmann/json.hpp>

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/log/log.h"
#include "platform/ui/ui_objects.h"

namespace ui {

namespace {

constexpr int kMaxDepth = 32;  // nested components; also stops items that contain themselves

// The list is created on first call, so it is ready even if used during static initialisation.
// Holding packages by unique_ptr keeps their addresses fixed when the vector grows, which the
// owner pointers in the items rely on.
std::vector<std::unique_ptr<UIPackage>>& packages() {
    static std::vector<std::unique_ptr<UIPackage>> p;
    return p;
}

// A value of the wrong type counts as missing: "fontSize": "12" is a string, so num gives its
// fallback. The three readers share this rule, so a badly typed field does not throw.
std::string str(const nlohmann::json& j, const char* key, std::string fallback = {}) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double num(const nlohmann::json& j, const char* key, double fallback = 0) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag(const nlohmann::json& j, const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The result starts as the fallback and keeps it unless parseHexColor writes to it; a missing key
// passes in an empty string.
engine::Color color(const nlohmann::json& j, const char* key, engine::Color fallback) {
    engine::Color c = fallback;
    parseHexColor(str(j, key), c);
    return c;
}

// The plain names align to the top edge, so "center" is centred horizontally only, and
// "middle-center" centres both ways. An empty or unknown name gives UpperLeft.
TextAlign align(const std::string& a) {
    static const std::map<std::string, TextAlign> names = {
        {"left", TextAlign::UpperLeft},          {"center", TextAlign::UpperCenter},
        {"right", TextAlign::UpperRight},        {"middle-left", TextAlign::MiddleLeft},
        {"middle-center", TextAlign::MiddleCenter}, {"middle-right", TextAlign::MiddleRight},
    };
    auto it = names.find(a);
    return it == names.end() ? TextAlign::UpperLeft : it->second;
}

void readText(UITextField& t, const nlohmann::json& d) {
    t.fontName = str(d, "font");
    t.fontSize = static_cast<float>(num(d, "fontSize", 12));
    t.color = color(d, "color", engine::Color::black());
    t.align = align(str(d, "align"));
    t.singleLine = flag(d, "singleLine", false);
    t.bold = flag(d, "bold", false);
    t.ubbEnabled = flag(d, "ubb", false);
    // The text goes in last, when the font, size and ubbEnabled fields already hold their values.
    t.setText(str(d, "text"));
}

}  // namespace

std::string PackageItem::url() const { return owner ? "ui://" + owner->id() + id : std::string(); }

// The new package stays local until the whole descriptor has passed, so a failure leaves the
// registered packages alone, including an older one with the same id. On success the error string
// is not touched.
UIPackage* UIPackage::addPackageFromDescriptor(std::string_view text, TextureSource textures, std::string* error) {
    auto fail = [&](std::string e) -> UIPackage* {
        if (error) *error = std::move(e);
        return nullptr;
    };
    // The last argument turns parse exceptions off; malformed text comes back as a discarded
    // value, tested on the next line.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("UI package descriptor is not a JSON object");
    auto pkg = std::make_unique<UIPackage>();
    pkg->id_ = str(j, "id");
    pkg->name_ = str(j, "name");
    if (pkg->id_.empty() || pkg->name_.empty()) return fail("UI package descriptor needs an id and a name");
    auto items = j.find("items");
    if (items == j.end() || !items->is_array()) return fail("UI package " + pkg->name_ + " has no item list");
    for (const auto& it : *items) {
        if (!it.is_object()) return fail("UI package " + pkg->name_ + ": an item is not an object");
        auto item = std::make_unique<PackageItem>();
        // This raw pointer survives the later move of pkg into the list, because moving a
        // unique_ptr does not move the package itself.
        item->owner = pkg.get();
        item->id = str(it, "id");
        item->name = str(it, "name");
        item->type = str(it, "type", "misc");
        item->file = str(it, "file");
        item->width = static_cast<int>(num(it, "width"));
        item->height = static_cast<int>(num(it, "height"));
        if (item->id.empty()) return fail("UI package " + pkg->name_ + ": an item has no id");
        // Only ids must be unique within a package. Names may repeat, and getItemByName then
        // returns the first item listed.
        if (pkg->getItem(item->id)) return fail("UI package " + pkg->name_ + ": item id " + item->id + " twice");
        if (auto o = it.find("object"); o != it.end()) {
            if (!o->is_object()) return fail("UI package " + pkg->name_ + ": object of " + item->name + " is no object");
            // The item needs its own copy, since the parsed document is destroyed when this
            // function returns.
            item->object = std::make_shared<nlohmann::json>(*o);
        }
        pkg->items_.push_back(std::move(item));
    }
    pkg->source_ = std::move(textures);
    // A package added again replaces the old one.
    removePackage(pkg->id_);
    removePackage(pkg->name_);
    // Registration has to follow both removals: removePackage matches on id or name, so it would
    // erase the new package too.
    packages().push_back(std::move(pkg));
    return packages().back().get();
}

UIPackage* UIPackage::addPackage(const std::shared_ptr<engine::AssetBundle>& bundle, std::string* error,
                                 const std::string& descriptorName) {
    if (!bundle || bundle->isClosed()) {
        if (error) *error = "UI package bundle is not open";
        return nullptr;
    }
    auto descriptor = bundle->loadAsset<engine::TextAsset>(descriptorName);
    if (!descriptor) {
        if (error) *error = "UI package bundle has no descriptor " + descriptorName;
        return nullptr;
    }
    // The texture source holds the bundle weakly, so a registered package does not keep it alive.
    // Once the bundle is closed or gone the source returns nullptr, and pictures not yet cached
    // can no longer load.
    std::weak_ptr<engine::AssetBundle> weak = bundle;
    return addPackageFromDescriptor(descriptor->text(), [weak](const std::string& file) -> std::shared_ptr<engine::Texture> {
        auto b = weak.lock();
        return b && !b->isClosed() ? b->loadAsset<engine::Texture>(file) : nullptr;
    }, error);
}

// Erases each package whose id or name matches, along with its items, so earlier pointers to them
// become invalid. Textures are shared, so those still held elsewhere live on.
void UIPackage::removePackage(const std::string& idOrName) {
    std::erase_if(packages(), [&](const auto& p) { return p->id_ == idOrName || p->name_ == idOrName; });
}

void UIPackage::removeAllPackages() { packages().clear(); }

UIPackage* UIPackage::getById(const std::string& id) {
    for (auto& p : packages()) {
        if (p->id_ == id) return p.get();
    }
    return nullptr;
}

UIPackage* UIPackage::getByName(const std::string& name) {
    for (auto& p : packages()) {
        if (p->name_ == name) return p.get();
    }
    return nullptr;
}

PackageItem* UIPackage::getItem(const std::string& itemId) {
    for (auto& i : items_) {
        if (i->id == itemId) return i.get();
    }
    return nullptr;
}

PackageItem* UIPackage::getItemByName(const std::string& itemName) {
    for (auto& i : items_) {
        if (i->name == itemName) return i.get();
    }
    return nullptr;
}

std::string UIPackage::getItemURL(const std::string& packageName, const std::string& itemName) {
    UIPackage* p = getByName(packageName);
    PackageItem* i = p ? p->getItemByName(itemName) : nullptr;
    return i ? i->url() : std::string();
}

PackageItem* UIPackage::getItemByURL(const std::string& url) {
    constexpr std::string_view scheme = "ui://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return nullptr;
    std::string rest = url.substr(scheme.size());
    // A slash settles the form: the text is read as name and item name, and a miss here does not
    // fall back to the id form.
    if (size_t slash = rest.find('/'); slash != std::string::npos) {
        UIPackage* p = getByName(rest.substr(0, slash));
        return p ? p->getItemByName(rest.substr(slash + 1)) : nullptr;
    }
    // Package ids and item ids have no separator: try each package id as a prefix.
    for (auto& p : packages()) {
        if (rest.size() > p->id_.size() && rest.compare(0, p->id_.size(), p->id_) == 0) {
            if (PackageItem* i = p->getItem(rest.substr(p->id_.size()))) return i;
        }
    }
    return nullptr;
}

std::string UIPackage::normalizeURL(const std::string& url) {
    if (url.rfind("ui://", 0) != 0) return url;
    PackageItem* i = getItemByURL(url);
    return i ? i->url() : std::string();
}

// The item must belong to this package, because the cache and the source used here are the
// package's own.
std::shared_ptr<UITexture> UIPackage::texture(PackageItem& item) {
    if (item.type != "image") return nullptr;
    // A cached wrapper is reused only while it still has a native texture; otherwise the picture
    // is loaded again and the entry replaced. Failures are not cached, so the next request asks
    // the source again.
    if (auto it = textures_.find(item.id); it != textures_.end() && it->second->nativeTexture()) return it->second;
    std::shared_ptr<engine::Texture> tex = source_ ? source_(item.file) : nullptr;
    if (!tex) {
        engine::Log::warning("UI package " + name_ + ": no picture " + item.file + " for item " + item.name);
        return nullptr;
    }
    auto wrapped = std::make_shared<UITexture>(std::move(tex));
    textures_[item.id] = wrapped;
    return wrapped;
}

std::shared_ptr<UITexture> UIPackage::textureOfURL(const std::string& url) {
    PackageItem* i = getItemByURL(url);
    return i ? i->owner->texture(*i) : nullptr;
}

UIObject* UIPackage::createObject(const std::string& packageName, const std::string& itemName) {
    UIPackage* p = getByName(packageName);
    PackageItem* i = p ? p->getItemByName(itemName) : nullptr;
    return i ? p->createObject(*i) : nullptr;
}

UIObject* UIPackage::createObjectFromURL(const std::string& url) {
    PackageItem* i = getItemByURL(url);
    return i ? i->owner->createObject(*i) : nullptr;
}

// Handles images and components that have a description; other items give nullptr. An image whose
// picture fails to load is still created at its listed size, with a null texture.
UIObject* UIPackage::createObject(PackageItem& item) {
    UIObject* o = nullptr;
    if (item.type == "image") {
        auto* img = UIObject::create<UIImage>();
        img->texture = texture(item);
        img->setSize(static_cast<float>(item.width), static_cast<float>(item.height));
        o = img;
    } else if (item.type == "component" && item.object) {
        o = build(*item.object, 0);
    }
    if (!o) return nullptr;
    if (o->name().empty()) o->setName(item.name);
    // Set after build, so the address of the requested item replaces one that build stored when
    // the description's root is itself a reference.
    o->resourceURL = item.url();
    return o;
}

UIObject* UIPackage::build(const nlohmann::json& d, int depth) {
    // Depths 0 to 32 are built. A component holding itself as a child uses two levels per copy,
    // one for the child entry and one for the item it names, so copies appear at depths 0, 2 and
    // so on up to 32, and the innermost has no child.
    if (depth > kMaxDepth || !d.is_object()) return nullptr;
    std::string src = str(d, "src");
    std::string url = str(d, "url");
    UIObject* o = nullptr;
    // A url normally names an item to build here, but on a loader it is the address to load, set
    // at the end. A src takes precedence over both.
    if (!src.empty() || (!url.empty() && str(d, "type") != "loader")) {
        PackageItem* item = !src.empty() ? getItemByName(src) : getItemByURL(url);
        if (!item) return nullptr;
        if (item->type == "component" && item->object) {
            // The item's owner does the building, so src names inside that description are looked
            // up in the item's own package. The depth is carried along to keep the nesting limit
            // across packages.
            o = item->owner->build(*item->object, depth + 1);
        } else {
            // This call cannot restart the depth count: an item arriving here is not a component
            // with a description, so createObject does not enter build again.
            o = item->owner->createObject(*item);
        }
        if (!o) return nullptr;
        o->resourceURL = item->url();
    } else {
        std::string type = str(d, "type", "component");
        if (type == "component") o = UIObject::create<UIComponent>();
        else if (type == "button") {
            auto* b = UIObject::create<UIButton>();
            b->mode = str(d, "mode") == "check" ? UIButton::Mode::Check : UIButton::Mode::Common;
            b->sound = str(d, "sound");
            b->soundVolumeScale = static_cast<float>(num(d, "soundVolumeScale", 1));
            o = b;
        } else if (type == "progressbar") o = UIObject::create<UIProgressBar>();
        else if (type == "list") {
            auto* l = UIObject::create<UIList>();
            l->defaultItem = str(d, "defaultItem");
            l->layout = str(d, "layout") == "row" ? UIList::Layout::SingleRow : UIList::Layout::SingleColumn;
            l->lineGap = static_cast<float>(num(d, "lineGap"));
            l->columnGap = static_cast<float>(num(d, "columnGap"));
            o = l;
        } else if (type == "window") o = UIObject::create<UIWindow>();
        else if (type == "image") {
            auto* img = UIObject::create<UIImage>();
            img->color = color(d, "color", engine::Color::white());
            o = img;
        } else if (type == "loader") {
            auto* l = UIObject::create<UILoader>();
            l->shader = str(d, "shader");
            l->color = color(d, "color", engine::Color::white());
            o = l;
        } else if (type == "text") o = UIObject::create<UITextField>();
        else if (type == "richtext") o = UIObject::create<UIRichTextField>();
        else if (type == "input") {
            auto* in = UIObject::create<UITextInput>();
            in->maxLength = static_cast<int>(num(d, "maxLength"));
            in->promptText = str(d, "prompt");
            in->password = flag(d, "password", false);
            o = in;
        } else {
            engine::Log::warning("UI package " + name_ + ": unknown object type " + type);
            return nullptr;
        }
    }
    // From here on fresh and referenced objects are treated alike. The fallbacks for position,
    // size and flags are the current values, so a 200 by 100 item referenced with only "width":
    // 300 becomes 300 by 100.
    if (auto n = str(d, "name"); !n.empty()) o->setName(n);
    o->setPosition(static_cast<float>(num(d, "x", o->x())), static_cast<float>(num(d, "y", o->y())));
    if (d.contains("width") || d.contains("height")) {
        o->setSize(static_cast<float>(num(d, "width", o->width())), static_cast<float>(num(d, "height", o->height())));
    }
    o->setVisible(flag(d, "visible", o->visible()));
    o->setTouchable(flag(d, "touchable", o->touchable()));
    o->setAlpha(static_cast<float>(num(d, "alpha", o->alpha())));
    o->setSortingOrder(static_cast<int>(num(d, "sortingOrder", o->sortingOrder())));
    o->setDraggable(flag(d, "draggable", o->draggable()));
    if (auto* t = dynamic_cast<UITextField*>(o)) readText(*t, d);
    if (auto* c = dynamic_cast<UIComponent*>(o)) {
        c->opaque = flag(d, "opaque", c->opaque);
        if (auto ch = d.find("children"); ch != d.end() && ch->is_array()) {
            for (const auto& child : *ch) {
                // A child that cannot be built is skipped and its siblings are still added.
                if (UIObject* built = build(child, depth + 1)) c->addChild(built);
            }
        }
    }
    // Must follow the children loop, as the content pane is looked up among the children.
    if (auto* w = dynamic_cast<UIWindow*>(o)) {
        if (auto* pane = dynamic_cast<UIComponent*>(w->getChild("contentPane"))) w->setContentPane(pane);
    }
    if (auto* b = dynamic_cast<UIButton*>(o); b && d.contains("title")) b->setTitle(str(d, "title"));
    if (auto* p = dynamic_cast<UIProgressBar*>(o)) {
        // The range goes in before the value, so setValue runs with the final limits.
        p->setMin(num(d, "min", 0));
        p->setMax(num(d, "max", 100));
        p->setValue(num(d, "value", 0));
    }
    if (auto* l = dynamic_cast<UILoader*>(o); l && !url.empty()) l->setURL(url);
    return o;
}

}  // namespace ui
