// The UI toolkit as scripts reach it: packages, the stage root and the objects screens are built of.
#include <string>
#include <vector>

#include "framework/script/api/script_api.h"
#include "platform/lua/ref.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"

namespace TamloFramework {

void ScriptApi::registerUi(lua::State& state) {
    lua::module(state, "UI")
        .cls<ui::UIPackage>("UIPackage")
        .staticMethod("GetItemURL", [](const std::string& pkg, const std::string& item) { return ui::UIPackage::getItemURL(pkg, item); })
        .staticMethod("CreateObject", [](const std::string& pkg, const std::string& item) { return ui::UIPackage::createObject(pkg, item); })
        .staticMethod("CreateObjectFromURL", [](const std::string& url) { return ui::UIPackage::createObjectFromURL(url); });
    lua::module(state, "UI")
        .cls<ui::UIObject>("UIObject")
        .property("name", [](ui::UIObject& o) { return o.name(); }, [](ui::UIObject& o, const std::string& n) { o.setName(n); })
        .property("x", [](ui::UIObject& o) { return o.x(); }, [](ui::UIObject& o, float v) { o.setPosition(v, o.y()); })
        .property("y", [](ui::UIObject& o) { return o.y(); }, [](ui::UIObject& o, float v) { o.setPosition(o.x(), v); })
        .property("width", [](ui::UIObject& o) { return o.width(); }, [](ui::UIObject& o, float v) { o.setSize(v, o.height()); })
        .property("height", [](ui::UIObject& o) { return o.height(); }, [](ui::UIObject& o, float v) { o.setSize(o.width(), v); })
        .property("visible", [](ui::UIObject& o) { return o.visible(); }, [](ui::UIObject& o, bool v) { o.setVisible(v); })
        .property("touchable", [](ui::UIObject& o) { return o.touchable(); }, [](ui::UIObject& o, bool v) { o.setTouchable(v); })
        .property("alpha", [](ui::UIObject& o) { return o.alpha(); }, [](ui::UIObject& o, float v) { o.setAlpha(v); })
        .property("text", [](ui::UIObject& o) { return o.text(); }, [](ui::UIObject& o, const std::string& t) { o.setText(t); })
        .property("parent", [](ui::UIObject& o) { return o.parent(); })
        // Lookups and package objects come as UIObject; these give the kind it is (nil if not).
        .property("asComponent", [](ui::UIObject& o) { return dynamic_cast<ui::UIComponent*>(&o); })
        .property("asButton", [](ui::UIObject& o) { return dynamic_cast<ui::UIButton*>(&o); })
        .property("asTextInput", [](ui::UIObject& o) { return dynamic_cast<ui::UITextInput*>(&o); })
        .property("asRichText", [](ui::UIObject& o) { return dynamic_cast<ui::UIRichTextField*>(&o); })
        .method("RemoveFromParent", [](ui::UIObject& o) { o.removeFromParent(); })
        .method("Dispose", [](ui::UIObject& o) { o.dispose(); })
        // Click handlers: a script function per object, removed by the id AddClick gave.
        .method("AddClick", [](ui::UIObject& o, lua::Function f) {
            return static_cast<double>(o.onClick.add([f](ui::EventContext&) { f(); }));
        })
        .method("RemoveClick", [](ui::UIObject& o, double id) { return o.onClick.remove(static_cast<uint64_t>(id)); })
        // A tap at the object's centre as a finger would make it: hit-tested, so whatever is on
        // top there gets it. True when this object or one inside it was hit.
        .method("Tap", [](ui::UIObject& o) {
            constexpr int kScriptTouch = 1000;  // above the ids of real pointers
            ui::UITree& tree = ui::UITree::instance();
            const engine::Vector2 centre = o.localToGlobal({o.width() / 2, o.height() / 2});
            ui::UIObject* hit = tree.root()->hitTest(centre);
            const bool inside = hit && o.isAncestorOf(hit);
            tree.touchBegin(kScriptTouch, centre);
            tree.touchEnd(kScriptTouch, centre);
            return inside;
        });
    lua::module(state, "UI")
        .cls<ui::UIComponent>("UIComponent")
        .base<ui::UIObject>()
        .method("GetChild", [](ui::UIComponent& c, const std::string& n) { return c.getChild(n); })
        .method("GetChildAt", [](ui::UIComponent& c, int i) { return c.getChildAt(i); })
        .method("AddChild", [](ui::UIComponent& c, ui::UIObject* child) { c.addChild(child); })
        .property("numChildren", [](ui::UIComponent& c) { return c.numChildren(); })
        .staticProperty("root", [] { return ui::UITree::instance().root(); })
        // The object a pointer at this screen point (pixels, origin bottom left) would touch; nil
        // over the bare stage, so a game knows a click was meant for its UI and not its world.
        .staticMethod("ObjectAtScreen", [](engine::Vector2 screen) {
            ui::UITree& tree = ui::UITree::instance();
            return tree.root()->hitTest(tree.screenToStage(screen));
        });
    lua::module(state, "UI")
        .cls<ui::UILoader>("UILoader")
        .base<ui::UIObject>()
        .property("url", [](ui::UILoader& l) { return l.url(); }, [](ui::UILoader& l, const std::string& u) { l.setURL(u); });
    lua::module(state, "UI")
        .cls<ui::UIButton>("UIButton")
        .base<ui::UIComponent>()
        .property("title", [](ui::UIButton& b) { return b.title(); }, [](ui::UIButton& b, const std::string& t) { b.setTitle(t); })
        .field("selected", &ui::UIButton::selected);
    lua::module(state, "UI")
        .cls<ui::UIProgressBar>("UIProgressBar")
        .base<ui::UIComponent>()
        .property("value", [](ui::UIProgressBar& p) { return p.value(); }, [](ui::UIProgressBar& p, double v) { p.setValue(v); })
        .property("max", [](ui::UIProgressBar& p) { return p.max(); }, [](ui::UIProgressBar& p, double v) { p.setMax(v); });
    lua::module(state, "UI")
        .cls<ui::UIList>("UIList")
        .base<ui::UIComponent>()
        .property("numItems", [](ui::UIList& l) { return l.numItems(); }, [](ui::UIList& l, int n) { l.setNumItems(n); })
        .property("selectedIndex", [](ui::UIList& l) { return l.selectedIndex(); }, [](ui::UIList& l, int i) { l.setSelectedIndex(i); });
    lua::module(state, "UI")
        .cls<ui::UIWindow>("UIWindow")
        .base<ui::UIComponent>()
        .method("Show", [](ui::UIWindow& w) { w.show(); })
        .method("Hide", [](ui::UIWindow& w) { w.hide(); })
        .property("isShowing", [](ui::UIWindow& w) { return w.isShowing(); });
    lua::module(state, "UI")
        .cls<ui::UIRichTextField>("UIRichTextField")
        .base<ui::UIObject>()
        // The pictures the text shows (inline images, emoji), by URL, in order.
        .method("ImageURLs", [](ui::UIRichTextField& r) {
            std::vector<std::string> urls;
            for (const ui::RichElement& e : r.elements()) {
                if (e.kind == ui::RichElement::Kind::Image) urls.push_back(e.src);
            }
            return urls;
        });
    lua::module(state, "UI")
        .cls<ui::UITextInput>("UITextInput")
        .base<ui::UIObject>()
        .method("ReplaceSelection", [](ui::UITextInput& t, const std::string& v) { t.replaceSelection(v); })
        // Keys and typed text go to the focused field (a tap on it focuses it, a tap elsewhere or
        // Escape leaves it).
        .property("focused", [](ui::UITextInput& t) { return ui::UITree::instance().focus() == &t; },
                  [](ui::UITextInput& t, bool f) {
                      ui::UITree& tree = ui::UITree::instance();
                      if (f) tree.setFocus(&t);
                      else if (tree.focus() == &t) tree.setFocus(nullptr);
                  })
        // Enter in the field; Submit() does the same from a script (a send button).
        .method("AddSubmit", [](ui::UITextInput& t, lua::Function f) {
            return static_cast<double>(t.onSubmit.add([f](ui::EventContext&) { f(); }));
        })
        .method("RemoveSubmit", [](ui::UITextInput& t, double id) { return t.onSubmit.remove(static_cast<uint64_t>(id)); })
        .method("Submit", [](ui::UITextInput& t) { t.submit(); })
        .field("maxLength", &ui::UITextInput::maxLength)
        .field("promptText", &ui::UITextInput::promptText);
    lua::module(state, "UI")
        .cls<ui::UIConfig>("UIConfig")
        .staticProperty("interfaceSoundVolume", [] { return ui::UIConfig::interfaceSoundVolume(); },
                        [](float v) { ui::UIConfig::setInterfaceSoundVolume(v); })
        .staticProperty("buttonSound", [] { return ui::UIConfig::buttonSound(); },
                        [](const std::string& u) { ui::UIConfig::setButtonSound(u); });
}

}  // namespace TamloFramework
