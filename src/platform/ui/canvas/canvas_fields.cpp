/*
 * Fills UI components from the JSON fields of scene templates and registers each component type,
 * with its field reader, under its type name. A reader casts the component to its concrete type,
 * walks the keys and lets Fields check each value's JSON shape before it is written. The first
 * unknown key or misshapen value stops the walk with false and a message in `error`; fields
 * written directly before that point keep their new values. Members that sit behind setters are
 * read into locals first and then handed to the setter, so that the setter's own rules apply to
 * template values too.
 */
#include <nlohmann/json.hpp>

#include "platform/engine/assets/scene_template.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/canvas_types.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"

namespace ui::canvas {

namespace {

using json = nlohmann::json;

// Reads one field into its place; false with `error` set when the value has the wrong shape.
struct Fields {
    // Both references belong to the caller, so a Fields must not outlive the reader call that made
    // it. `type` only serves the error messages.
    const json& fields;
    std::string_view type;
    std::string& error;

    // Returns false in every case, so that a check can end in `return fail(...)`. A wrong pivot,
    // for example, leaves "RectTransform.pivot needs two numbers" in `error`, replacing what was
    // there.
    bool fail(const std::string& key, const char* what) {
        error = std::string(type) + "." + key + " " + what;
        return false;
    }
    bool vec2(const std::string& key, const json& v, engine::Vector2& out) {
        // The order of the tests matters: v[0] and v[1] may only be indexed once the value is
        // known to be an array of two. On failure `out` keeps its old value.
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return fail(key, "needs two numbers");
        out = {v[0].get<float>(), v[1].get<float>()};
        return true;
    }
    bool color(const std::string& key, const json& v, engine::Color& out) {
        // Exactly four numbers: a colour given as three is refused, not completed with a default
        // fourth.
        if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_number(); })) {
            return fail(key, "needs four numbers");
        }
        out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
        return true;
    }
    bool number(const std::string& key, const json& v, float& out) {
        // Integers count as numbers too, so 2 and 2.0 both pass. No range is checked here; that is
        // left to the setters, where the member has one.
        if (!v.is_number()) return fail(key, "is not a number");
        out = v.get<float>();
        return true;
    }
    bool integer(const std::string& key, const json& v, int& out) {
        // Tests how the number was parsed, not its value: 14 passes, while 14.0 is held as a
        // floating-point number and is refused.
        if (!v.is_number_integer()) return fail(key, "is not an integer");
        out = v.get<int>();
        return true;
    }
    bool boolean(const std::string& key, const json& v, bool& out) {
        // Nothing is converted: 0, 1 and the string "true" all fail.
        if (!v.is_boolean()) return fail(key, "is not a boolean");
        out = v.get<bool>();
        return true;
    }
    bool string(const std::string& key, const json& v, std::string& out) {
        if (!v.is_string()) return fail(key, "is not a string");
        out = v.get<std::string>();
        return true;
    }
    // Compares the value with the names exactly, case included. A value that is no string ends in
    // the same failure as an unknown name, and `out` then keeps what it had, such as the
    // component's default.
    template <class E>
    bool choice(const std::string& key, const json& v, std::initializer_list<std::pair<const char*, E>> names, E& out) {
        if (v.is_string()) {
            for (auto& [n, e] : names) {
                if (v.get<std::string>() == n) {
                    out = e;
                    return true;
                }
            }
        }
        return fail(key, "names no known value");
    }
    // Expects an object with a string under "asset", and a resolved asset of type A. An empty
    // resolver, a null result and an asset of another type all give the same "has no loaded asset"
    // failure, and by then `out` has been set to null, unlike in the other helpers.
    template <class A>
    bool asset(const std::string& key, const json& v, const engine::AssetResolver& resolve, std::shared_ptr<A>& out) {
        // contains() has to come before v["asset"]: on a const json, indexing a key that is absent
        // is undefined.
        if (!v.is_object() || !v.contains("asset") || !v["asset"].is_string()) return fail(key, "is no asset reference");
        std::string path = v["asset"].get<std::string>();
        out = std::dynamic_pointer_cast<A>(resolve ? resolve(path) : nullptr);
        // The joined message is a temporary that lasts until the end of this statement; fail()
        // copies it into `error` before then.
        if (!out) return fail(key, ("has no loaded asset " + path).c_str());
        return true;
    }
    // Ends the chain in each reader, so that a misspelt key fails the read instead of being
    // ignored.
    bool unknown(const std::string& key) { return fail(key, "is no field of that kind"); }
};

// The cast is checked because add() tests the type and the reader separately: a reader from here
// can end up under a name whose type another module registered. The component is then of another
// class, and the caller gets null with `error` set.
template <class T>
T* as(engine::Component& c, std::string_view type, std::string& error) {
    auto* t = dynamic_cast<T*>(&c);
    if (!t) error = std::string(type) + " fields given to another component type";
    return t;
}

// Held outside readText because of its length. At namespace scope the array behind the
// initializer_list lives as long as the list itself.
const std::initializer_list<std::pair<const char*, TextAlign>> kAlignments = {
    {"UpperLeft", TextAlign::UpperLeft},     {"UpperCenter", TextAlign::UpperCenter}, {"UpperRight", TextAlign::UpperRight},
    {"MiddleLeft", TextAlign::MiddleLeft},   {"MiddleCenter", TextAlign::MiddleCenter}, {"MiddleRight", TextAlign::MiddleRight},
    {"LowerLeft", TextAlign::LowerLeft},     {"LowerCenter", TextAlign::LowerCenter}, {"LowerRight", TextAlign::LowerRight},
};

bool readRect(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* r = as<RectTransform>(c, RectTransform::kTypeName, error);
    if (!r) return false;
    Fields f{fields, RectTransform::kTypeName, error};
    for (const auto& [k, v] : fields.items()) {
        // The chain evaluates one helper per key, the one whose name matches, so the other members
        // are not touched. The readers below follow the same pattern.
        bool ok = k == "anchorMin" ? f.vec2(k, v, r->anchorMin)
                  : k == "anchorMax" ? f.vec2(k, v, r->anchorMax)
                  : k == "anchoredPosition" ? f.vec2(k, v, r->anchoredPosition)
                  : k == "sizeDelta" ? f.vec2(k, v, r->sizeDelta)
                  : k == "pivot" ? f.vec2(k, v, r->pivot)
                  : f.unknown(k);
        if (!ok) return false;
    }
    return true;
}

bool readCanvas(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* cv = as<Canvas>(c, Canvas::kTypeName, error);
    if (!cv) return false;
    Fields f{fields, Canvas::kTypeName, error};
    for (const auto& [k, v] : fields.items()) {
        // worldCamera is not among the keys, so a template that names it fails as having an
        // unknown field; the camera has to be set from code.
        bool ok = k == "renderMode" ? f.choice<RenderMode>(k, v, {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay},
                                                                  {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                                                                  {"WorldSpace", RenderMode::WorldSpace}}, cv->renderMode)
                  : k == "sortingOrder" ? f.integer(k, v, cv->sortingOrder)
                  : k == "planeDistance" ? f.number(k, v, cv->planeDistance)
                  : k == "scaleFactor" ? f.number(k, v, cv->scaleFactor)
                  : f.unknown(k);
        if (!ok) return false;
    }
    return true;
}

bool readScaler(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* s = as<CanvasScaler>(c, CanvasScaler::kTypeName, error);
    if (!s) return false;
    Fields f{fields, CanvasScaler::kTypeName, error};
    using M = CanvasScaler::ScaleMode;
    using S = CanvasScaler::ScreenMatchMode;
    for (const auto& [k, v] : fields.items()) {
        // The fields of both scale modes are accepted whatever uiScaleMode says, so a template may
        // give referenceResolution and scaleFactor together, and no key depends on another having
        // been read.
        bool ok = k == "uiScaleMode" ? f.choice<M>(k, v, {{"ConstantPixelSize", M::ConstantPixelSize},
                                                          {"ScaleWithScreenSize", M::ScaleWithScreenSize}}, s->uiScaleMode)
                  : k == "screenMatchMode" ? f.choice<S>(k, v, {{"MatchWidthOrHeight", S::MatchWidthOrHeight},
                                                                {"Expand", S::Expand}, {"Shrink", S::Shrink}}, s->screenMatchMode)
                  : k == "scaleFactor" ? f.number(k, v, s->scaleFactor)
                  : k == "referenceResolution" ? f.vec2(k, v, s->referenceResolution)
                  : k == "matchWidthOrHeight" ? f.number(k, v, s->matchWidthOrHeight)
                  : f.unknown(k);
        if (!ok) return false;
    }
    return true;
}

bool readGroup(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* g = as<CanvasGroup>(c, CanvasGroup::kTypeName, error);
    if (!g) return false;
    Fields f{fields, CanvasGroup::kTypeName, error};
    for (const auto& [k, v] : fields.items()) {
        // Starts from the current alpha, so that for a key other than "alpha" the setter below
        // just gets the same value back.
        float alpha = g->alpha();
        bool ok = k == "alpha" ? f.number(k, v, alpha)
                  : k == "interactable" ? f.boolean(k, v, g->interactable)
                  : k == "blocksRaycasts" ? f.boolean(k, v, g->blocksRaycasts)
                  : k == "ignoreParentGroups" ? f.boolean(k, v, g->ignoreParentGroups)
                  : f.unknown(k);
        if (!ok) return false;
        // Reached only after a successful read; a misshapen alpha leaves the group's old one in
        // place.
        g->setAlpha(alpha);
    }
    return true;
}

bool readImage(engine::Component& c, const json& fields, const engine::AssetResolver& resolve, std::string& error) {
    auto* img = as<Image>(c, Image::kTypeName, error);
    if (!img) return false;
    Fields f{fields, Image::kTypeName, error};
    using T = Image::Type;
    using F = Image::FillMethod;
    for (const auto& [k, v] : fields.items()) {
        // Same scheme as alpha in readGroup: fillAmount is private, so it takes a detour through a
        // local and its setter on each key.
        float fill = img->fillAmount();
        bool ok = k == "sprite" ? f.asset(k, v, resolve, img->sprite)
                  : k == "color" ? f.color(k, v, img->color)
                  : k == "raycastTarget" ? f.boolean(k, v, img->raycastTarget)
                  : k == "type" ? f.choice<T>(k, v, {{"Simple", T::Simple}, {"Sliced", T::Sliced}, {"Filled", T::Filled}}, img->type)
                  : k == "fillMethod" ? f.choice<F>(k, v, {{"Horizontal", F::Horizontal}, {"Vertical", F::Vertical}}, img->fillMethod)
                  : k == "fillOrigin" ? f.integer(k, v, img->fillOrigin)
                  : k == "fillAmount" ? f.number(k, v, fill)
                  : f.unknown(k);
        if (!ok) return false;
        img->setFillAmount(fill);
    }
    return true;
}

bool readText(engine::Component& c, const json& fields, const engine::AssetResolver& resolve, std::string& error) {
    auto* t = as<Text>(c, Text::kTypeName, error);
    if (!t) return false;
    Fields f{fields, Text::kTypeName, error};
    using S = Text::FontStyle;
    for (const auto& [k, v] : fields.items()) {
        // font and fontName are separate keys. A template that gives only fontName resolves no
        // asset and leaves `font` as it was.
        bool ok = k == "text" ? f.string(k, v, t->text)
                  : k == "font" ? f.asset(k, v, resolve, t->font)
                  : k == "fontName" ? f.string(k, v, t->fontName)
                  : k == "fontSize" ? f.integer(k, v, t->fontSize)
                  : k == "color" ? f.color(k, v, t->color)
                  : k == "alignment" ? f.choice<TextAlign>(k, v, kAlignments, t->alignment)
                  : k == "fontStyle" ? f.choice<S>(k, v, {{"Normal", S::Normal}, {"Bold", S::Bold}, {"Italic", S::Italic},
                                                          {"BoldAndItalic", S::BoldAndItalic}}, t->fontStyle)
                  : k == "wrap" ? f.boolean(k, v, t->wrap)
                  : k == "lineSpacing" ? f.number(k, v, t->lineSpacing)
                  : k == "raycastTarget" ? f.boolean(k, v, t->raycastTarget)
                  : f.unknown(k);
        if (!ok) return false;
    }
    return true;
}

bool readSlider(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* s = as<Slider>(c, Slider::kTypeName, error);
    if (!s) return false;
    Fields f{fields, Slider::kTypeName, error};
    using D = Slider::Direction;
    // The three values are collected first and applied after the loop, because a json object is
    // walked in its own key order, which need not be the order the setters need. They start from
    // the slider's current state, so a key that is absent changes nothing, and a failed read
    // leaves the range and value alone.
    float lo = s->minValue(), hi = s->maxValue(), value = s->value();
    for (const auto& [k, v] : fields.items()) {
        bool ok = k == "minValue" ? f.number(k, v, lo)
                  : k == "maxValue" ? f.number(k, v, hi)
                  : k == "value" ? f.number(k, v, value)
                  : k == "wholeNumbers" ? f.boolean(k, v, s->wholeNumbers)
                  : k == "interactable" ? f.boolean(k, v, s->interactable)
                  : k == "fillRect" ? f.string(k, v, s->fillRectPath)
                  : k == "direction" ? f.choice<D>(k, v, {{"LeftToRight", D::LeftToRight}, {"RightToLeft", D::RightToLeft},
                                                          {"BottomToTop", D::BottomToTop}, {"TopToBottom", D::TopToBottom}}, s->direction)
                  : f.unknown(k);
        if (!ok) return false;
    }
    // The range first, so that the value is clamped to the range the template gives.
    s->setMinValue(lo);
    // Each range setter clamps the old value again, which is why the template's value waits in a
    // local. For a default slider given 10, 20 and 15: the minimum makes the limits 10 and 1 and
    // moves the value from 0 to 1, the maximum makes the range 10 to 20 and moves it to 10, and
    // setValue(15) then sets 15.
    s->setMaxValue(hi);
    s->setValue(value);
    return true;
}

bool readButton(engine::Component& c, const json& fields, const engine::AssetResolver&, std::string& error) {
    auto* b = as<Button>(c, Button::kTypeName, error);
    if (!b) return false;
    Fields f{fields, Button::kTypeName, error};
    for (const auto& [k, v] : fields.items()) {
        // Listeners have no key here: they are added from code through addListener.
        bool ok = k == "interactable" ? f.boolean(k, v, b->interactable) : f.unknown(k);
        if (!ok) return false;
    }
    return true;
}

// Registers T and its reader under T::kTypeName, each only if that name has none yet. The two
// checks are independent, so a type registered elsewhere without a reader still receives this one,
// and a repeated call changes nothing.
template <class T>
void add(engine::ComponentFields::Reader reader) {
    std::string name(T::kTypeName);
    if (!engine::ComponentRegistry::isRegistered(name)) engine::ComponentRegistry::registerType<T>(name);
    if (reader && !engine::ComponentFields::reader(name)) engine::ComponentFields::registerReader(name, std::move(reader));
}

}  // namespace

void registerCanvasComponentTypes() {
    add<RectTransform>(readRect);
    add<Canvas>(readCanvas);
    add<CanvasScaler>(readScaler);
    add<CanvasGroup>(readGroup);
    add<Image>(readImage);
    add<Text>(readText);
    add<Slider>(readSlider);
    add<Button>(readButton);
    // With a null reader add() registers the type alone, so no template fields are read for it
    // from here.
    add<PointerListener>(nullptr);
}

}  // namespace ui::canvas
