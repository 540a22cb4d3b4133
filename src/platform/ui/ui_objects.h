// The UI toolkit's retained object tree: the stage root, components and their children (images,
// loaders, texts, rich texts, text inputs, buttons, progress bars, lists, windows), touch events with
// capture, clicks, and the draw list a backend shows.
//
// Coordinates are stage units with the origin at the top left and y growing downwards; the stage is
// the screen divided by the content scale factor. Objects are owned by the toolkit from creation
// until dispose() (parents do not own children); a disposed object reads as destroyed at once and its
// memory goes at the next safe point, so a handler may dispose the object that raised its event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/object.h"
#include "platform/ui/draw_item.h"
#include "platform/ui/pointer_source.h"
#include "platform/ui/rich_text.h"

namespace engine {
class Texture;
}

namespace ui {

class UIObject;
class UIComponent;
class UITextInput;

struct EventContext {
    UIObject* sender = nullptr;     // the object whose listener runs
    UIObject* initiator = nullptr;  // the object the touch hit
    int touchId = -1;
    engine::Vector2 position;       // stage coordinates
    UIObject* dataObject = nullptr; // list clicks: the item
    // Touch begin: keep receiving this touch's moves and its end, wherever it goes.
    void captureTouch() { captureRequested = true; }
    void uncaptureTouch() { uncaptureRequested = true; }
    // Stops the bubbling towards the parents.
    void stopPropagation() { stopped = true; }
    bool captureRequested = false;
    bool uncaptureRequested = false;
    bool stopped = false;
};

class EventListener {
public:
    using Callback = std::function<void(EventContext&)>;
    // `key` lets an owner remove its own callbacks without keeping ids (script bindings, views).
    uint64_t add(Callback callback, const void* key = nullptr);
    bool remove(uint64_t id);
    size_t removeByKey(const void* key);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Callbacks added or removed by a running callback take effect for the next call.
    void call(EventContext& context) const;

private:
    struct Entry {
        uint64_t id;
        const void* key;
        Callback callback;
    };
    std::vector<Entry> entries_;
    uint64_t nextId_ = 1;
};

// A texture as the toolkit shows it: a loaded texture it shares, or one owned elsewhere (a render
// texture) that it only borrows and that reads as gone once destroyed.
class UITexture {
public:
    explicit UITexture(std::shared_ptr<engine::Texture> shared);
    explicit UITexture(engine::Texture* borrowed);
    engine::Texture* nativeTexture() const;  // nullptr once disposed or destroyed
    int width() const;
    int height() const;
    void dispose();

private:
    std::shared_ptr<engine::Texture> shared_;
    engine::ObjectRef<engine::Texture> borrowed_;
};

struct DrawContext {
    float scale = 1;       // stage units to pixels
    int screenHeight = 0;  // to turn the stage's top-left origin into the screen's bottom-left one
    float alpha = 1;
    engine::Rect toScreen(float gx, float gy, float w, float h) const {
        return {gx * scale, static_cast<float>(screenHeight) - (gy + h) * scale, w * scale, h * scale};
    }
};

class UIObject : public engine::Object {
public:
    UIObject();
    ~UIObject() override;

    // Every object is made here and belongs to the toolkit until dispose().
    template <class T, class... A>
    static T* create(A&&... args) {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = p.get();
        adopt(std::move(p));
        return raw;
    }
    // Removes it from its parent, disposes its children; handles read empty from now on.
    void dispose();
    bool isDisposed() const { return isDestroyed(); }
    // Frees disposed objects (called by the stage each frame and after each touch).
    static void collectGarbage();
    static size_t liveCount();

    UIComponent* parent() const { return parent_; }
    void removeFromParent();
    bool onStage() const;

    float x() const { return x_; }
    float y() const { return y_; }
    float width() const { return width_; }
    float height() const { return height_; }
    void setPosition(float x, float y) { x_ = x; y_ = y; }
    void setSize(float w, float h);
    bool visible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }
    bool touchable() const { return touchable_; }
    void setTouchable(bool t) { touchable_ = t; }
    float alpha() const { return alpha_; }
    void setAlpha(float a);
    int sortingOrder() const { return sortingOrder_; }
    void setSortingOrder(int order);
    bool draggable() const { return draggable_; }
    void setDraggable(bool d) { draggable_ = d; }
    std::string data;
    std::string resourceURL;  // the package item it was made from

    // Stage point of a local point, and back.
    engine::Vector2 localToGlobal(engine::Vector2 local) const;
    engine::Vector2 globalToLocal(engine::Vector2 global) const;
    // The topmost visible, touchable object under a stage point, this one or below.
    virtual UIObject* hitTest(engine::Vector2 global);
    bool isAncestorOf(const UIObject* other) const;  // true for itself

    virtual std::string text() const { return {}; }
    virtual void setText(const std::string&) {}

    void collectDraw(std::vector<DrawItem>& out, const DrawContext& context) const;

    EventListener onTouchBegin, onTouchMove, onTouchEnd, onClick, onChanged;
    EventListener onDragStart, onDragMove, onDragEnd;

protected:
    // Runs before the listeners of a click that reaches this object (buttons play their sound here).
    virtual void handleClick(EventContext&) {}
    virtual void drawSelf(std::vector<DrawItem>&, const DrawContext&, engine::Vector2 /*global*/) const {}
    virtual void drawChildren(std::vector<DrawItem>&, const DrawContext&) const {}
    virtual void sizeChanged() {}
    virtual void disposeChildren() {}
    bool containsLocal(engine::Vector2 local) const;

private:
    friend class UIComponent;
    friend class UITree;
    static void adopt(std::unique_ptr<UIObject> object);

    UIComponent* parent_ = nullptr;
    float x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool touchable_ = true;
    bool draggable_ = false;
    float alpha_ = 1;
    int sortingOrder_ = 0;
};

class UIComponent : public UIObject {
public:
    void addChild(UIObject* child);  // moves it from its old parent; on top of the others
    void addChildAt(UIObject* child, int index);
    // Returns the child; with `dispose` it is disposed as well.
    UIObject* removeChild(UIObject* child, bool dispose = false);
    UIObject* removeChildAt(int index, bool dispose = false);
    void removeChildren(bool dispose = false);
    UIObject* getChild(const std::string& name) const;  // first child of that name; nullptr when none
    UIObject* getChildAt(int index) const;
    int getChildIndex(const UIObject* child) const;  // -1 when not a child
    void setChildIndex(UIObject* child, int index);
    int numChildren() const { return static_cast<int>(children_.size()); }
    const std::vector<UIObject*>& children() const { return children_; }
    // Drawing (and, reversed, hit) order: by sorting order, then by index.
    std::vector<UIObject*> childrenInDrawOrder() const;
    // A component is hit on its empty area too when opaque.
    bool opaque = true;

    UIObject* hitTest(engine::Vector2 global) override;

protected:
    void drawChildren(std::vector<DrawItem>& out, const DrawContext& context) const override;
    void disposeChildren() override;

private:
    std::vector<UIObject*> children_;
};

class UIImage : public UIObject {
public:
    std::shared_ptr<UITexture> texture;
    engine::Color color = engine::Color::white();
    float fillAmount() const { return fillAmount_; }
    void setFillAmount(float f);  // 0..1, filled from the left

protected:
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;

private:
    float fillAmount_ = 1;
};

// Shows a package item ("ui://..."), an outside picture (through the outside loader hook) or a
// texture given directly (a render texture of a model view), drawn with an optional shader.
class UILoader : public UIObject {
public:
    enum class Fill { None, Scale, ScaleFree };
    // Outside addresses: the hook loads the picture and calls `done` (now or later).
    using ExternalLoader = std::function<void(const std::string& url, std::function<void(std::shared_ptr<UITexture>)> done)>;
    static void setExternalLoader(ExternalLoader loader);

    const std::string& url() const { return url_; }
    void setURL(const std::string& url);
    const std::shared_ptr<UITexture>& texture() const { return texture_; }
    // Shows the texture as it is; the address is cleared. nullptr clears the picture.
    void setTexture(std::shared_ptr<UITexture> texture);
    std::string shader;
    Fill fill = Fill::Scale;
    engine::Color color = engine::Color::white();
    bool loadFailed() const { return failed_; }

protected:
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;

private:
    std::string url_;
    std::shared_ptr<UITexture> texture_;
    bool failed_ = false;
    uint64_t request_ = 0;
};

// Shader names the toolkit knows for model previews; the second also shows additive effects.
struct UIShaders {
    static constexpr const char* kImage = "UI/Image";
    static constexpr const char* kModelImage = "UI/ModelImage";
    static constexpr const char* kModelImageWithEffects = "UI/ModelImageEffects";
};

class UITextField : public UIObject {
public:
    std::string text() const override { return text_; }
    void setText(const std::string& t) override;
    std::string fontName;  // empty: the toolkit's default font
    float fontSize = 12;
    engine::Color color = engine::Color::black();
    TextAlign align = TextAlign::UpperLeft;
    bool singleLine = false;
    bool bold = false;
    // Bracket tags in the text are read through the default markup parser.
    bool ubbEnabled = false;

protected:
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;
    virtual void textChanged() {}
    DrawItem textItem(const DrawContext& context, engine::Vector2 global) const;
    std::string text_;
};

class UIRichTextField : public UITextField {
public:
    // The text is rich-text markup (bracket tags first, when ubbEnabled).
    const std::vector<RichElement>& elements() const { return elements_; }
    void setEmojies(EmojiTable table);
    const EmojiTable& emojies() const { return emojies_; }

protected:
    void textChanged() override;
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;

private:
    std::vector<RichElement> elements_;
    EmojiTable emojies_;
};

// Typed text stays text: it is shown escaped, so markup typed by the player shows as written; emoji
// code points of its table show as pictures.
class UITextInput : public UITextField {
public:
    // Raw text; the caret goes to the end and the selection is cleared.
    void setText(const std::string& t) override;
    // Text typed by the player (the backend's text input events): replaces the selection, keeps to
    // maxLength (counted in code points) and to one line when singleLine.
    void insertText(const std::string& typed);
    // Same, for text put in by code (an emoji tag chosen from a panel).
    void replaceSelection(const std::string& value);
    void setSelection(int start, int length);  // code points; clamped to the text
    void selectAll();
    void deleteBackward();
    void deleteForward();
    // Moves the caret to `position` (code points, clamped); `extend` keeps the selection's other end
    // (Shift held), otherwise the selection collapses to the caret.
    void moveCaretTo(int position, bool extend);
    // One step left (-1) or right (+1); without `extend` a selection collapses to the side moved to.
    void moveCaret(int step, bool extend);
    int caretPosition() const { return caret_; }
    int selectionStart() const { return std::min(anchor_, caret_); }
    int selectionLength() const { return std::abs(caret_ - anchor_); }
    std::string selectedText() const;
    int maxLength = 0;  // 0: no limit
    bool editable = true;
    bool password = false;
    std::string promptText;
    void setEmojies(EmojiTable table) { emojies_ = std::move(table); }
    const EmojiTable& emojies() const { return emojies_; }
    // What the field shows: the escaped text (or the prompt, or stars) read as rich text.
    std::vector<RichElement> displayElements() const;
    void submit();  // the backend's Enter key
    EventListener onSubmit;

protected:
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;

private:
    void put(const std::string& value);
    // How wide the first `codePoints` of the text are as shown (stars, emoji pictures).
    float shownWidthBefore(int codePoints) const;
    int caret_ = 0;
    int anchor_ = 0;
    EmojiTable emojies_;
};

class UIButton : public UIComponent {
public:
    enum class Mode { Common, Check };
    std::string title() const { return title_; }
    void setTitle(const std::string& t);
    std::string text() const override { return title_; }
    void setText(const std::string& t) override { setTitle(t); }
    Mode mode = Mode::Common;
    bool selected = false;
    // Empty: the toolkit's default button sound.
    std::string sound;
    float soundVolumeScale = 1;

protected:
    void handleClick(EventContext& context) override;

private:
    std::string title_;
};

class UIProgressBar : public UIComponent {
public:
    double min() const { return min_; }
    double max() const { return max_; }
    double value() const { return value_; }
    void setMin(double v) { min_ = v; update(); }
    void setMax(double v) { max_ = v; update(); }
    void setValue(double v) { value_ = v; update(); }
    // (value - min) / (max - min), within 0..1; 0 when the range is empty.
    double percent() const;
    engine::Color barColor = engine::Color::green();

protected:
    void drawSelf(std::vector<DrawItem>& out, const DrawContext& context, engine::Vector2 global) const override;
    void sizeChanged() override { update(); }

private:
    void update();  // the "bar" child's width and the "title" child's text
    double min_ = 0, max_ = 100, value_ = 50;
};

class UIList : public UIComponent {
public:
    enum class Layout { SingleColumn, SingleRow };
    enum class Selection { Single, None };
    std::string defaultItem;  // item URL of new items
    Layout layout = Layout::SingleColumn;
    Selection selectionMode = Selection::Single;
    float lineGap = 0;
    float columnGap = 0;
    // Called for every item when numItems is set (index, item).
    std::function<void(int, UIObject*)> itemRenderer;

    int numItems() const { return numChildren(); }
    // Adds or removes items (made from defaultItem, reusing pooled ones); false when new items were
    // needed and defaultItem makes nothing.
    bool setNumItems(int count);
    // nullptr when the URL (or defaultItem) makes nothing.
    UIObject* addItemFromPool(const std::string& url = "");
    void removeChildToPool(UIObject* item);
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    EventListener onClickItem;  // dataObject: the item
    void layoutItems();

private:
    void hookItem(UIObject* item);
    std::map<std::string, std::vector<engine::ObjectRef<UIObject>>> pool_;
    int selected_ = -1;
};

class UIWindow : public UIComponent {
public:
    UIComponent* contentPane() const { return contentPane_.get(); }
    void setContentPane(UIComponent* pane);
    // Puts it on the stage above everything else.
    void show();
    void hide();
    bool isShowing() const { return parent() != nullptr; }
    bool modal = false;
    EventListener onShown, onHide;

private:
    engine::ObjectRef<UIComponent> contentPane_;
};

// The stage: the root component, touch dispatch and the focused input.
class UITree {
public:
    static UITree& instance();
    UIComponent* root();
    // Stage size in stage units: the screen divided by the content scale factor.
    engine::Vector2 stageSize() const;
    float scaleFactor() const;
    // Screen pixels (origin bottom left) to stage units (origin top left).
    engine::Vector2 screenToStage(engine::Vector2 screen) const;

    // Reads the source's new samples each frame (through the engine's update phase) and on process().
    void setPointerSource(const PointerSource* source);
    void process();
    // Touches in stage units (what process() feeds; tests may call them directly).
    void touchBegin(int touchId, engine::Vector2 stage);
    void touchMove(int touchId, engine::Vector2 stage);
    void touchEnd(int touchId, engine::Vector2 stage, bool cancelled = false);
    // Drag starts once a touch on a draggable object moves this far (stage units).
    float dragThreshold = 10;

    UITextInput* focus() const;
    void setFocus(UITextInput* input);
    // The backend's text input events go to the focused field.
    void inputText(const std::string& typed);

    // Everything on the stage in drawing order.
    std::vector<DrawItem> collect() const;
    // Disposes everything and forgets touches, focus and source (tests, restarts).
    void reset();

private:
    UITree() = default;
    struct Touch {
        engine::ObjectRef<UIObject> target;
        std::vector<engine::ObjectRef<UIObject>> downChain;  // target and its parents
        std::vector<engine::ObjectRef<UIObject>> captured;
        engine::Vector2 beginPos, lastPos;
        engine::ObjectRef<UIObject> dragging;
        bool clickCancelled = false;
    };
    void hook();
    engine::ObjectRef<UIComponent> root_;
    std::map<int, Touch> touches_;
    engine::ObjectRef<UITextInput> focus_;
    const PointerSource* source_ = nullptr;
    PointerCursor cursor_;
    uint64_t hookedEngine_ = 0;
};

}  // namespace ui
