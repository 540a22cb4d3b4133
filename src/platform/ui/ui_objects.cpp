/*
 * Implements the UI object tree, its controls and the stage that feeds them. Pointer samples reach
 * the stage once per frame, are converted to stage coordinates, hit-tested from the root and sent
 * as events from the hit object up through its parents. Drawing walks the same tree down and
 * gathers draw items with scale and alpha applied. A store owns the objects; a disposed one stays
 * in memory until garbage is collected, so handlers may dispose objects while an event is still on
 * its way.
 */
#include "platform/ui/ui_objects.h"

#include <algorithm>
#include <unordered_map>

#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/screen.h"
#include "platform/engine/texture.h"
#include "platform/ui/markup_parser.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_package.h"

namespace ui {

// ---- ownership ------------------------------------------------------------------------------

namespace {

// The store owns adopted objects, while child lists and other links hold plain pointers or
// references. Disposed objects move to the trash, so a pointer still in use further up the call
// stack stays valid until the next collection.
struct Store {
    std::unordered_map<const UIObject*, std::unique_ptr<UIObject>> live;
    std::vector<std::unique_ptr<UIObject>> trash;
};

Store& store() {
    static Store s;
    return s;
}

MarkupParser& defaultParser() {
    static MarkupParser p;
    return p;
}

}  // namespace

void UIObject::adopt(std::unique_ptr<UIObject> object) {
    const UIObject* key = object.get();
    store().live.emplace(key, std::move(object));
}

void UIObject::collectGarbage() {
    // Freeing may dispose more (a destructor never does today, but keep the loop safe).
    while (!store().trash.empty()) {
        // The batch is detached before it is freed, so anything a destructor disposes lands in a
        // new list and not in the one being cleared.
        auto batch = std::move(store().trash);
        store().trash.clear();
        batch.clear();
    }
}

size_t UIObject::liveCount() { return store().live.size(); }

UIObject::UIObject() = default;
UIObject::~UIObject() = default;

// Leaves the parent first, then takes the children down, and is marked destroyed last. A second
// call returns at once. Memory is released later by collectGarbage.
void UIObject::dispose() {
    if (isDestroyed()) return;
    removeFromParent();
    disposeChildren();
    markDestroyed();
    auto it = store().live.find(this);
    if (it != store().live.end()) {
        store().trash.push_back(std::move(it->second));
        store().live.erase(it);
    }
}

// ---- events ---------------------------------------------------------------------------------

uint64_t EventListener::add(Callback callback, const void* key) {
    uint64_t id = nextId_++;
    entries_.push_back({id, key, std::move(callback)});
    return id;
}

bool EventListener::remove(uint64_t id) {
    auto n = std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
    return n > 0;
}

// Lets an owner drop its callbacks without having kept their ids; UIList uses itself as the key.
size_t EventListener::removeByKey(const void* key) {
    return std::erase_if(entries_, [key](const Entry& e) { return e.key == key; });
}

// Runs on a copy because a callback may add or remove listeners. One added during the call waits
// for the next event, and one removed during it still runs this time.
void EventListener::call(EventContext& context) const {
    if (entries_.empty()) return;
    auto copy = entries_;
    for (auto& e : copy) e.callback(context);
}

// ---- texture --------------------------------------------------------------------------------

UITexture::UITexture(std::shared_ptr<engine::Texture> shared) : shared_(std::move(shared)) {}
UITexture::UITexture(engine::Texture* borrowed) : borrowed_(borrowed) {}

// A destroyed texture reads as null, and the sizes below then read as 0, so callers need just one
// check.
engine::Texture* UITexture::nativeTexture() const {
    if (shared_) return shared_->isDestroyed() ? nullptr : shared_.get();
    return borrowed_.get();
}
int UITexture::width() const { return nativeTexture() ? nativeTexture()->width() : 0; }
int UITexture::height() const { return nativeTexture() ? nativeTexture()->height() : 0; }
void UITexture::dispose() {
    shared_.reset();
    borrowed_.reset();
}

// ---- object ---------------------------------------------------------------------------------

void UIObject::removeFromParent() {
    if (parent_) parent_->removeChild(this);
}

// Compares the topmost ancestor with the root; asking for the root creates it if there is none
// yet.
bool UIObject::onStage() const {
    const UIObject* o = this;
    while (o->parent_) o = o->parent_;
    return o == UITree::instance().root();
}

// Negative sizes become 0. sizeChanged runs on every call, even when the size stays the same.
void UIObject::setSize(float w, float h) {
    width_ = std::max(w, 0.0f);
    height_ = std::max(h, 0.0f);
    sizeChanged();
}

void UIObject::setAlpha(float a) { alpha_ = std::clamp(a, 0.0f, 1.0f); }
void UIObject::setSortingOrder(int order) { sortingOrder_ = order; }

// Positions just add up, as parents have no scale or rotation here. With a button at (10, 5) in a
// panel at (100, 50), the local point (1, 1) becomes (111, 56).
engine::Vector2 UIObject::localToGlobal(engine::Vector2 p) const {
    for (const UIObject* o = this; o; o = o->parent_) p += engine::Vector2(o->x_, o->y_);
    return p;
}

engine::Vector2 UIObject::globalToLocal(engine::Vector2 p) const { return p - localToGlobal({0, 0}); }

// The right and bottom edges are outside, so two objects placed edge to edge never both contain
// one point.
bool UIObject::containsLocal(engine::Vector2 p) const { return p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_; }

UIObject* UIObject::hitTest(engine::Vector2 global) {
    if (!visible_ || !touchable_) return nullptr;
    return containsLocal(globalToLocal(global)) ? this : nullptr;
}

// An object counts as its own ancestor.
bool UIObject::isAncestorOf(const UIObject* other) const {
    for (const UIObject* o = other; o; o = o->parent_) {
        if (o == this) return true;
    }
    return false;
}

// Alpha multiplies down the tree: 0.5 inside 0.5 draws at 0.25, and a result of 0 skips the whole
// branch. The object draws before its children, which puts them on top.
void UIObject::collectDraw(std::vector<DrawItem>& out, const DrawContext& context) const {
    if (!visible_ || isDestroyed()) return;
    DrawContext mine = context;
    mine.alpha *= alpha_;
    if (mine.alpha <= 0) return;
    drawSelf(out, mine, localToGlobal({0, 0}));
    drawChildren(out, mine);
}

// ---- component ------------------------------------------------------------------------------

void UIComponent::addChild(UIObject* child) { addChildAt(child, numChildren()); }

void UIComponent::addChildAt(UIObject* child, int index) {
    // Refusing an ancestor of this component keeps the tree free of cycles, which would make every
    // walk up the parents endless.
    if (!child || child == this || child->isDestroyed() || child->isAncestorOf(this)) return;
    if (child->parent_ == this) {
        setChildIndex(child, index);
        return;
    }
    // Leaves the old parent before it is inserted, so a child is in one list at a time.
    child->removeFromParent();
    index = std::clamp(index, 0, numChildren());
    children_.insert(children_.begin() + index, child);
    child->parent_ = this;
}

// Returns the child even when it was disposed; that pointer is valid only until garbage is
// collected. An object that is not a child here gives null and is not disposed.
UIObject* UIComponent::removeChild(UIObject* child, bool dispose) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return nullptr;
    children_.erase(it);
    child->parent_ = nullptr;
    if (dispose) child->dispose();
    return child;
}

UIObject* UIComponent::removeChildAt(int index, bool dispose) {
    UIObject* c = getChildAt(index);
    return c ? removeChild(c, dispose) : nullptr;
}

void UIComponent::removeChildren(bool dispose) {
    while (!children_.empty()) removeChild(children_.back(), dispose);
}

// Looks at direct children only, and the first match wins when names repeat.
UIObject* UIComponent::getChild(const std::string& name) const {
    for (UIObject* c : children_) {
        if (c->name() == name) return c;
    }
    return nullptr;
}

UIObject* UIComponent::getChildAt(int index) const {
    return index >= 0 && index < numChildren() ? children_[static_cast<size_t>(index)] : nullptr;
}

int UIComponent::getChildIndex(const UIObject* child) const {
    auto it = std::find(children_.begin(), children_.end(), child);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

// The index is the final place, counted with the child already taken out: in A, B, C, moving A to
// 1 gives B, A, C.
void UIComponent::setChildIndex(UIObject* child, int index) {
    int at = getChildIndex(child);
    if (at < 0) return;
    children_.erase(children_.begin() + at);
    index = std::clamp(index, 0, numChildren());
    children_.insert(children_.begin() + index, child);
}

// Sorts a copy, so child indexes do not change. The sort is stable: children with the same sorting
// order keep their place in the child list.
std::vector<UIObject*> UIComponent::childrenInDrawOrder() const {
    std::vector<UIObject*> order = children_;
    std::stable_sort(order.begin(), order.end(),
                     [](const UIObject* a, const UIObject* b) { return a->sortingOrder() < b->sortingOrder(); });
    return order;
}

// Walks the draw order backwards, so what is drawn on top is hit first. Children are asked even
// when the point lies outside this component, and a component that is not opaque lets the point
// through to what lies behind it.
UIObject* UIComponent::hitTest(engine::Vector2 global) {
    if (!visible() || !touchable()) return nullptr;
    auto order = childrenInDrawOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (UIObject* hit = (*it)->hitTest(global)) return hit;
    }
    return opaque && containsLocal(globalToLocal(global)) ? this : nullptr;
}

void UIComponent::drawChildren(std::vector<DrawItem>& out, const DrawContext& context) const {
    for (UIObject* c : childrenInDrawOrder()) c->collectDraw(out, context);
}

void UIComponent::disposeChildren() {
    // Each child takes itself out of children_ while it is disposed, so the loop needs a copy.
    auto copy = children_;
    for (UIObject* c : copy) c->dispose();
    children_.clear();
}

// ---- image, loader ------------------------------------------------------------------------

void UIImage::setFillAmount(float f) { fillAmount_ = std::clamp(f, 0.0f, 1.0f); }

namespace {
void drawTexture(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g, float w, float h,
                 const engine::Texture* tex, engine::Color color, float fill, const std::string& shader) {
    if (w <= 0 || h <= 0 || fill <= 0) return;
    DrawItem item;
    item.kind = tex ? DrawItem::Kind::Image : DrawItem::Kind::Rect;
    item.texture = tex;
    // A fill cuts the rectangle and the picture by the same share: 200 wide at 0.25 draws 50 wide
    // with a uv width of 0.25, so the picture is cropped and not squeezed.
    item.rect = c.toScreen(g.x, g.y, w * fill, h);
    item.uv = {0, 0, fill, 1};
    item.color = color;
    item.color.a *= c.alpha;
    item.shader = shader;
    out.push_back(std::move(item));
}
}  // namespace

void UIImage::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    drawTexture(out, c, g, width(), height(), texture ? texture->nativeTexture() : nullptr, color, fillAmount_, {});
}

namespace {
UILoader::ExternalLoader& externalLoader() {
    static UILoader::ExternalLoader l;
    return l;
}
}  // namespace

void UILoader::setExternalLoader(ExternalLoader loader) { externalLoader() = std::move(loader); }

// Package pictures are found at once, others arrive later through the external loader. A URL that
// already has its picture, or has already failed, is not loaded again.
void UILoader::setURL(const std::string& url) {
    if (url == url_ && (texture_ || failed_)) return;
    url_ = url;
    // The old picture goes at once, so nothing is drawn until the new one is there.
    texture_.reset();
    failed_ = false;
    // The number rises on every change, also for an empty URL, so a late answer to an older
    // request can be recognised and dropped.
    uint64_t request = ++request_;
    if (url.empty()) return;
    if (url.rfind("ui://", 0) == 0) {
        texture_ = UIPackage::textureOfURL(url);
        failed_ = !texture_;
        return;
    }
    if (!externalLoader()) {
        failed_ = true;
        return;
    }
    // The answer may come after this loader is gone, so the callback holds a reference that then
    // reads as null instead of a bare pointer.
    engine::ObjectRef<UILoader> self(this);
    externalLoader()(url, [self, request](std::shared_ptr<UITexture> t) {
        UILoader* l = self.get();
        if (!l || l->request_ != request) return;  // disposed, or another picture asked for since
        l->texture_ = std::move(t);
        l->failed_ = !l->texture_;
    });
}

void UILoader::setTexture(std::shared_ptr<UITexture> texture) {
    // Makes any answer still on its way out of date, so it cannot replace the texture set here.
    ++request_;
    url_.clear();
    failed_ = false;
    texture_ = std::move(texture);
}

void UILoader::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    const engine::Texture* tex = texture_ ? texture_->nativeTexture() : nullptr;
    if (!tex) return;
    float w = width(), h = height();
    // Without a fill the picture keeps its own size. Scale uses the smaller ratio: a 100x50
    // picture in a 200x200 loader gets factor 2, draws at 200x100 and moves down by 50. Otherwise
    // it stretches to the loader's size.
    if (fill == Fill::None) {
        w = static_cast<float>(tex->width());
        h = static_cast<float>(tex->height());
    } else if (fill == Fill::Scale && tex->width() > 0 && tex->height() > 0) {
        // Keep the picture's proportions, centred.
        float s = std::min(width() / static_cast<float>(tex->width()), height() / static_cast<float>(tex->height()));
        w = static_cast<float>(tex->width()) * s;
        h = static_cast<float>(tex->height()) * s;
        g += engine::Vector2((width() - w) / 2, (height() - h) / 2);
    }
    drawTexture(out, c, g, w, h, tex, color, 1, shader);
}

// ---- texts ----------------------------------------------------------------------------------

void UITextField::setText(const std::string& t) {
    text_ = t;
    // Fields that keep parsed text rebuild it here, so each change of text_ must be followed by
    // this call.
    textChanged();
}

// Gives the position, font and colour that both plain and rich text start from. Alpha and scale
// are already applied, so users of the item must not apply them again to these values.
DrawItem UITextField::textItem(const DrawContext& c, engine::Vector2 g) const {
    DrawItem item;
    item.kind = DrawItem::Kind::Text;
    item.rect = c.toScreen(g.x, g.y, width(), height());
    item.color = color;
    item.color.a *= c.alpha;
    item.fontName = fontName.empty() ? UIConfig::defaultFont() : fontName;
    item.fontSize = fontSize * c.scale;
    item.align = align;
    item.wrap = !singleLine;
    item.bold = bold;
    return item;
}

void UITextField::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    // With UBB on, the text becomes markup, then elements, then bare text: tags vanish and their
    // styling is not shown in a plain field.
    std::string shown = ubbEnabled ? plainText(parseRichText(defaultParser().parse(text_))) : text_;
    if (shown.empty()) return;
    DrawItem item = textItem(c, g);
    item.text = std::move(shown);
    out.push_back(std::move(item));
}

void UIRichTextField::setEmojies(EmojiTable table) {
    emojies_ = std::move(table);
    // The stored elements already contain the pictures of the old table, so they are parsed again.
    textChanged();
}

void UIRichTextField::textChanged() {
    std::string markup = ubbEnabled ? defaultParser().parse(text_) : text_;
    // Parsing happens when the text changes and not at each draw; drawSelf reads only these
    // elements.
    elements_ = parseRichText(markup, &emojies_);
}

namespace {
// Lays rich elements out left to right, wrapping at the field's width; one draw item per run.
// The width one element takes on its line: a picture's set or natural width, a run's measured text.
float elementWidth(const RichElement& e, const UITextField& field, const std::string& fontName) {
    if (e.kind == RichElement::Kind::LineBreak) return 0;
    if (e.kind == RichElement::Kind::Image) {
        if (e.width > 0) return static_cast<float>(e.width);
        std::shared_ptr<UITexture> tex = UIPackage::textureOfURL(e.src);
        // A picture that cannot be found takes a width of one font size, so the text after it
        // still has a place.
        return tex ? static_cast<float>(tex->width()) : field.fontSize;
    }
    // Measures in field units, before scaling. Drawing and caret placement both use this function,
    // which keeps the caret in line with the text.
    const float size = e.size > 0 ? static_cast<float>(e.size) : field.fontSize;
    return UIConfig::measureText(e.text, e.face.empty() ? fontName : e.face, size);
}

// The pen position x, y is kept in field units relative to the field's corner; toScreen converts
// each finished rectangle.
void drawElements(const std::vector<RichElement>& elements, const UITextField& field, DrawItem base,
                  const DrawContext& c, engine::Vector2 g, std::vector<DrawItem>& out) {
    float x = 0, y = 0, lineHeight = field.fontSize;
    auto newLine = [&] {
        x = 0;
        y += lineHeight + 2;
        lineHeight = field.fontSize;
    };
    for (const auto& e : elements) {
        if (e.kind == RichElement::Kind::LineBreak) {
            newLine();
            continue;
        }
        if (e.kind == RichElement::Kind::Image) {
            std::shared_ptr<UITexture> tex = UIPackage::textureOfURL(e.src);
            float w = elementWidth(e, field, base.fontName);
            float h = e.height > 0 ? static_cast<float>(e.height) : tex ? static_cast<float>(tex->height()) : field.fontSize;
            // The x > 0 test lets a picture wider than the field stay at the start of a line
            // instead of leaving an empty line above it.
            if (x > 0 && x + w > field.width() && !field.singleLine) newLine();
            DrawItem img;
            img.kind = tex && tex->nativeTexture() ? DrawItem::Kind::Image : DrawItem::Kind::Rect;
            img.texture = tex ? tex->nativeTexture() : nullptr;
            img.rect = c.toScreen(g.x + x, g.y + y, w, h);
            img.color.a = c.alpha;
            if (!img.texture) img.color = engine::Color(0, 0, 0, 0);  // missing pictures keep their place only
            out.push_back(std::move(img));
            x += w;
            lineHeight = std::max(lineHeight, h);
            continue;
        }
        float size = e.size > 0 ? static_cast<float>(e.size) : field.fontSize;
        DrawItem t = base;
        t.text = e.text;
        t.fontSize = size * c.scale;
        if (!e.face.empty()) t.fontName = e.face;
        // The run's own colour replaces the base colour, which already had alpha applied, so the
        // alpha is multiplied in again.
        if (e.hasColor) t.color = engine::Color(e.color.r, e.color.g, e.color.b, e.color.a * c.alpha);
        t.bold = field.bold || e.bold;
        t.italic = e.italic;
        t.wrap = false;
        float w = elementWidth(e, field, base.fontName);
        t.rect = c.toScreen(g.x + x, g.y + y, w, size);
        out.push_back(std::move(t));
        x += w;
        lineHeight = std::max(lineHeight, size);
    }
}
}  // namespace

void UIRichTextField::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    drawElements(elements_, *this, textItem(c, g), c, g, out);
}

// Puts the caret behind the last code point with nothing selected. Unlike an edit through put,
// this does not raise onChanged.
void UITextInput::setText(const std::string& t) {
    text_ = t;
    caret_ = anchor_ = static_cast<int>(utf8::decode(text_).size());
    textChanged();
}

// Positions count code points. In a text of 5, start 3 with length 10 selects 3 to 5, and a
// negative length selects nothing.
void UITextInput::setSelection(int start, int length) {
    int n = static_cast<int>(utf8::decode(text_).size());
    anchor_ = std::clamp(start, 0, n);
    caret_ = std::clamp(start + std::max(length, 0), 0, n);
}

void UITextInput::selectAll() { setSelection(0, static_cast<int>(utf8::decode(text_).size())); }

std::string UITextInput::selectedText() const {
    auto cps = utf8::decode(text_);
    return utf8::encode(cps, static_cast<size_t>(selectionStart()), static_cast<size_t>(selectionStart() + selectionLength()));
}

// All edits by typing, replacing and deleting end here: the selection is swapped for the value,
// and an empty value therefore deletes it.
void UITextInput::put(const std::string& value) {
    auto cps = utf8::decode(text_);
    int start = std::clamp(selectionStart(), 0, static_cast<int>(cps.size()));
    int end = std::clamp(start + selectionLength(), start, static_cast<int>(cps.size()));
    std::vector<uint32_t> add;
    for (uint32_t cp : utf8::decode(value)) {
        if (singleLine && (cp == '\n' || cp == '\r')) continue;
        add.push_back(cp);
    }
    if (maxLength > 0) {
        // The selected part counts as free room. With "hello", a limit of 5 and "el" selected,
        // room is 5 - (5 - 2) = 2, so inserting "abc" gives "hablo" with the caret at 3.
        int room = maxLength - (static_cast<int>(cps.size()) - (end - start));
        if (room < static_cast<int>(add.size())) add.resize(static_cast<size_t>(std::max(room, 0)));
    }
    // Nothing to insert and nothing to remove: no change is reported.
    if (add.empty() && start == end) return;
    cps.erase(cps.begin() + start, cps.begin() + end);
    cps.insert(cps.begin() + start, add.begin(), add.end());
    text_ = utf8::encode(cps);
    caret_ = anchor_ = start + static_cast<int>(add.size());
    // Runs before the event, so a listener that reads the field finds it up to date.
    textChanged();
    EventContext ctx;
    ctx.sender = ctx.initiator = this;
    onChanged.call(ctx);
}

// Typing respects the editable flag, whereas replaceSelection also works on a field that is not
// editable.
void UITextInput::insertText(const std::string& typed) {
    if (editable) put(typed);
}

void UITextInput::replaceSelection(const std::string& value) { put(value); }

void UITextInput::deleteBackward() {
    if (!editable) return;
    if (selectionLength() == 0) {
        if (caret_ == 0) return;
        // Selects the code point before the caret, so that the shared edit removes it: "abc" with
        // the caret at 2 loses b.
        anchor_ = caret_ - 1;
    }
    put("");
}

void UITextInput::deleteForward() {
    if (!editable) return;
    if (selectionLength() == 0) {
        if (caret_ >= static_cast<int>(utf8::decode(text_).size())) return;
        anchor_ = caret_ + 1;
    }
    put("");
}

// Extending leaves the anchor where the selection began; otherwise the anchor follows and the
// selection is gone.
void UITextInput::moveCaretTo(int position, bool extend) {
    caret_ = std::clamp(position, 0, static_cast<int>(utf8::decode(text_).size()));
    if (!extend) anchor_ = caret_;
}

void UITextInput::moveCaret(int step, bool extend) {
    if (!extend && selectionLength() > 0) {
        // A step without extending first collapses the selection to one of its edges: with 2 to 5
        // selected, left goes to 2 and right to 5.
        moveCaretTo(step < 0 ? selectionStart() : selectionStart() + selectionLength(), false);
        return;
    }
    moveCaretTo(caret_ + step, extend);
}

void UITextInput::submit() {
    EventContext ctx;
    ctx.sender = ctx.initiator = this;
    onSubmit.call(ctx);
}

// Typed text is escaped before parsing, so markup characters show as typed while emojis still
// become pictures. A password shows one star per code point, and an empty field shows its prompt.
std::vector<RichElement> UITextInput::displayElements() const {
    if (text_.empty()) return parseRichText(MarkupParser::escape(promptText));
    if (password) {
        return parseRichText(std::string(utf8::decode(text_).size(), '*'));
    }
    return parseRichText(MarkupParser::escape(text_), &emojies_);
}

// Builds the same elements that are drawn, but from the first code points only, and adds up their
// widths. Any change to how displayElements treats the text has to be repeated here, or the caret
// drifts away from the characters.
float UITextInput::shownWidthBefore(int codePoints) const {
    if (text_.empty() || codePoints <= 0) return 0;
    const std::vector<uint32_t> cps = utf8::decode(text_);
    const size_t n = std::min(static_cast<size_t>(codePoints), cps.size());
    const std::string prefix = password ? std::string(n, '*') : utf8::encode(cps, 0, n);
    const std::vector<RichElement> shown =
        password ? parseRichText(prefix) : parseRichText(MarkupParser::escape(prefix), &emojies_);
    const std::string font = fontName.empty() ? UIConfig::defaultFont() : fontName;
    float w = 0;
    for (const RichElement& e : shown) w += elementWidth(e, *this, font);
    return w;
}

void UITextInput::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    // The focused one-line field shows its selection behind the text and its caret in front.
    const bool focused = editable && singleLine && UITree::instance().focus() == this;
    const float from = focused ? shownWidthBefore(selectionStart()) : 0;
    if (focused && selectionLength() > 0) {
        DrawItem band;
        // The band's width is the difference of two prefix widths: for a selection of 2 to 5, the
        // width before 5 less the width before 2.
        band.rect = c.toScreen(g.x + from, g.y, shownWidthBefore(selectionStart() + selectionLength()) - from, fontSize);
        band.color = engine::Color(0.3f, 0.5f, 1.0f, 0.35f * c.alpha);
        out.push_back(std::move(band));
    }
    drawElements(displayElements(), *this, textItem(c, g), c, g, out);
    if (focused) {
        DrawItem caret;
        caret.rect = c.toScreen(g.x + shownWidthBefore(caret_), g.y, 1.5f, fontSize);
        caret.color = color;
        caret.color.a *= c.alpha;
        out.push_back(std::move(caret));
    }
}

// ---- button, progress bar ----------------------------------------------------------------

void UIButton::setTitle(const std::string& t) {
    title_ = t;
    // A child named "title" that is no text field is left alone; the title is still remembered.
    if (auto* title = dynamic_cast<UITextField*>(getChild("title"))) title->setText(t);
}

// The stage calls this before the click listeners, so in Check mode they already see the new
// selected state.
void UIButton::handleClick(EventContext&) {
    UIConfig::playSound(sound.empty() ? UIConfig::buttonSound() : sound, soundVolumeScale);
    if (mode == Mode::Check) {
        selected = !selected;
        EventContext ctx;
        ctx.sender = ctx.initiator = this;
        onChanged.call(ctx);
    }
}

double UIProgressBar::percent() const {
    // An empty or reversed range gives 0, which also avoids a division by zero.
    if (!(max_ > min_)) return 0;
    return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

void UIProgressBar::update() {
    if (UIObject* bar = getChild("bar")) bar->setSize(static_cast<float>(width() * percent()), bar->height());
    if (UIObject* title = getChild("title")) {
        // Adding 0.5 before the cut rounds to the nearest whole number: 0.666 shows as 67%.
        title->setText(std::to_string(static_cast<int>(percent() * 100 + 0.5)) + "%");
    }
}

void UIProgressBar::drawSelf(std::vector<DrawItem>& out, const DrawContext& c, engine::Vector2 g) const {
    if (getChild("bar")) return;  // the package's own bar shows it
    drawTexture(out, c, g, static_cast<float>(width() * percent()), height(), nullptr, barColor, 1, {});
}

// ---- list -----------------------------------------------------------------------------------

void UIList::hookItem(UIObject* item) {
    // Items come back from the pool with their old listener, and without this removal each reuse
    // would add another click.
    item->onClick.removeByKey(this);
    engine::ObjectRef<UIList> self(this);
    item->onClick.add(
        [self, item](EventContext& ctx) {
            UIList* list = self.get();
            // The item may have outlived the list or moved elsewhere; its clicks are then no
            // longer this list's concern.
            if (!list || item->parent() != list) return;
            // The selection changes before onClickItem is raised, so listeners can read the new
            // index.
            if (list->selectionMode == Selection::Single) list->setSelectedIndex(list->getChildIndex(item));
            EventContext c;
            c.sender = list;
            c.initiator = ctx.initiator;
            c.touchId = ctx.touchId;
            c.position = ctx.position;
            c.dataObject = item;
            list->onClickItem.call(c);
        },
        this);
}

UIObject* UIList::addItemFromPool(const std::string& url) {
    std::string u = UIPackage::normalizeURL(url.empty() ? defaultItem : url);
    UIObject* item = nullptr;
    auto& pooled = pool_[u];
    // Pooled items are held by reference, and those disposed in the meantime read as null and are
    // skipped.
    while (!pooled.empty() && !item) {
        item = pooled.back().get();
        pooled.pop_back();
    }
    if (!item) item = UIPackage::createObjectFromURL(u);
    if (!item) return nullptr;
    // Remembers which pool the item goes back to in removeChildToPool.
    item->resourceURL = u;
    hookItem(item);
    addChild(item);
    layoutItems();
    return item;
}

void UIList::removeChildToPool(UIObject* item) {
    if (!item || item->parent() != this) return;
    // The index has to be read while the item is still a child. With 4 selected, removing 2 moves
    // the selection to 3, and removing 4 itself clears it.
    int index = getChildIndex(item);
    removeChild(item);
    if (selected_ == index) selected_ = -1;
    else if (selected_ > index) --selected_;
    // The item is not disposed: the store keeps it alive while it waits for reuse.
    pool_[item->resourceURL].push_back(item);
    layoutItems();
}

// Surplus items go to the pool from the end, and missing ones are added until one cannot be made,
// which gives false. The renderer then runs for all items present, old ones too.
bool UIList::setNumItems(int count) {
    count = std::max(count, 0);
    while (numChildren() > count) removeChildToPool(getChildAt(numChildren() - 1));
    bool ok = true;
    while (numChildren() < count) {
        if (!addItemFromPool()) {
            ok = false;
            break;
        }
    }
    if (itemRenderer) {
        for (int i = 0; i < numChildren(); ++i) itemRenderer(i, getChildAt(i));
    }
    // The renderer may have changed item sizes, so positions are worked out once more.
    layoutItems();
    return ok;
}

void UIList::setSelectedIndex(int index) { selected_ = index >= 0 && index < numChildren() ? index : -1; }

// Stacks items by their current size plus the gap: three of height 30 with a gap of 5 sit at 0, 35
// and 70. Any layout other than a single column becomes one row.
void UIList::layoutItems() {
    float at = 0;
    for (UIObject* c : children()) {
        if (layout == Layout::SingleColumn) {
            c->setPosition(0, at);
            at += c->height() + lineGap;
        } else {
            c->setPosition(at, 0);
            at += c->width() + columnGap;
        }
    }
}

// ---- window ---------------------------------------------------------------------------------

void UIWindow::setContentPane(UIComponent* pane) {
    // The old pane is only taken out, not disposed, so it can be used again.
    if (UIComponent* old = contentPane_.get(); old && old != pane) removeChild(old);
    contentPane_ = pane;
    if (pane) {
        addChild(pane);
        // A window without a size takes the pane's; one that already has a size keeps it.
        if (width() == 0 && height() == 0) setSize(pane->width(), pane->height());
    }
}

void UIWindow::show() {
    UIComponent* root = UITree::instance().root();
    // For a window already on show this only moves it to the end of the child list, so showing it
    // again raises it. onShown is raised each time.
    root->addChild(this);  // last child: above the rest
    EventContext ctx;
    ctx.sender = ctx.initiator = this;
    onShown.call(ctx);
}

void UIWindow::hide() {
    if (!isShowing()) return;
    // Leaves the tree before the event, so a listener sees the window as hidden; hiding it twice
    // raises onHide once.
    removeFromParent();
    EventContext ctx;
    ctx.sender = ctx.initiator = this;
    onHide.call(ctx);
}

// ---- stage ----------------------------------------------------------------------------------

UITree& UITree::instance() {
    static UITree tree;
    return tree;
}

float UITree::scaleFactor() const {
    float s = UIContentScaler::scaleFactor();
    // Other methods divide by this factor, so a result of 0 from an empty screen must not get
    // through.
    return s > 0 ? s : 1;
}

engine::Vector2 UITree::stageSize() const {
    float s = scaleFactor();
    return {static_cast<float>(engine::Screen::width()) / s, static_cast<float>(engine::Screen::height()) / s};
}

// Creates the root on first use, and again after a reset. Each call also compares its size with
// the stage, so a resized screen is picked up without a separate event, and sizeChanged runs only
// on a real change.
UIComponent* UITree::root() {
    if (!root_) {
        UIComponent* r = UIObject::create<UIComponent>();
        r->setName("Root");
        r->opaque = false;  // taps on the bare stage hit nothing
        root_ = r;
    }
    engine::Vector2 size = stageSize();
    if (root_->width() != size.x || root_->height() != size.y) root_->setSize(size.x, size.y);
    return root_.get();
}

engine::Vector2 UITree::screenToStage(engine::Vector2 p) const {
    float s = scaleFactor();
    // The screen counts y from the bottom and the stage from the top. On a screen 1080 high at
    // scale 1.5, the pixel (300, 780) becomes (200, 200).
    return {p.x / s, (static_cast<float>(engine::Screen::height()) - p.y) / s};
}

void UITree::hook() {
    engine::Engine& e = engine::Engine::instance();
    // One listener per engine serial; a second one would run the frame's work twice.
    if (hookedEngine_ == e.serial()) return;
    hookedEngine_ = e.serial();
    e.addFrameListener(engine::FramePhase::Update, [] { UITree::instance().process(); });
}

void UITree::setPointerSource(const PointerSource* source) {
    source_ = source;
    // A new source is read from its first sample. The source is not owned and is read every frame,
    // so it must stay alive until it is replaced or set to null.
    cursor_.reset();
    if (source) hook();
}

void UITree::process() {
    if (source_) {
        cursor_.forEachNew(*source_, [this](const PointerSample& s) {
            engine::Vector2 p = screenToStage(s.position);
            switch (s.phase) {
                case PointerPhase::Down: touchBegin(s.pointerId, p); break;
                case PointerPhase::Move: touchMove(s.pointerId, p); break;
                case PointerPhase::Up: touchEnd(s.pointerId, p); break;
                case PointerPhase::Cancel: touchEnd(s.pointerId, p, true); break;
            }
        });
    }
    // Runs even without a pointer source, so objects disposed by other code are still freed each
    // frame.
    UIObject::collectGarbage();
}

namespace {
EventContext contextFor(UIObject* sender, UIObject* initiator, int touchId, engine::Vector2 p) {
    EventContext c;
    c.sender = sender;
    c.initiator = initiator;
    c.touchId = touchId;
    c.position = p;
    return c;
}

// References to disposed objects read as null, so they match no living object.
bool contains(const std::vector<engine::ObjectRef<UIObject>>& v, const UIObject* o) {
    return std::any_of(v.begin(), v.end(), [o](const auto& r) { return r.get() == o; });
}
}  // namespace

// Records the touch, moves the focus, then sends onTouchBegin from the hit object up to the root.
void UITree::touchBegin(int touchId, engine::Vector2 p) {
    if (touches_.count(touchId)) touchEnd(touchId, p, true);  // a lost end: close the old touch first
    UIObject* target = root()->hitTest(p);
    Touch& t = touches_[touchId];
    t = Touch{};
    t.beginPos = t.lastPos = p;
    t.target = target;
    // A touch anywhere else leaves the field, so keys typed afterwards go to the game again.
    setFocus(dynamic_cast<UITextInput*>(target));
    if (!target) return;
    // The press is remembered as the whole chain up to the root, because touchEnd needs it to find
    // where a click belongs. References are used since a handler may dispose any of these objects.
    for (UIObject* o = target; o; o = o->parent()) t.downChain.emplace_back(o);
    auto chain = t.downChain;
    for (auto& ref : chain) {
        UIObject* o = ref.get();
        if (!o) continue;
        EventContext c = contextFor(o, target, touchId, p);
        o->onTouchBegin.call(c);
        // A capturing object gets later moves and the end even when the pointer has left it. This
        // stands before the stop test, so a handler can do both.
        if (c.captureRequested && !contains(touches_[touchId].captured, o)) touches_[touchId].captured.emplace_back(o);
        if (c.stopped) break;
    }
    UIObject::collectGarbage();
}

void UITree::touchMove(int touchId, engine::Vector2 p) {
    auto it = touches_.find(touchId);
    // Moves of a touch that never began here, such as a mouse moving with no button down, are
    // ignored.
    if (it == touches_.end()) return;
    Touch& t = it->second;
    engine::Vector2 delta = p - t.lastPos;
    t.lastPos = p;
    UIObject* target = t.target.get();
    // Small movements stay clicks. With a threshold of 10, a press at x = 100 that moves to 104
    // and then 112 starts the drag at 112 with a delta of 12, so the object does not lag behind
    // the pointer.
    if (!t.dragging && target && engine::Vector2::distance(p, t.beginPos) >= dragThreshold) {
        for (UIObject* o = target; o; o = o->parent()) {
            // The nearest draggable object from the press target upwards is the one that moves.
            if (!o->draggable()) continue;
            t.dragging = o;
            t.clickCancelled = true;
            EventContext c = contextFor(o, target, touchId, p);
            o->onDragStart.call(c);
            delta = p - t.beginPos;  // the drag covers the distance moved before it started
            break;
        }
    }
    if (UIObject* d = t.dragging.get()) {
        d->setPosition(d->x() + delta.x, d->y() + delta.y);
        EventContext c = contextFor(d, target, touchId, p);
        d->onDragMove.call(c);
    }
    // Moves go only to objects that captured the touch, not to whatever lies under the pointer.
    // The copy allows a handler to give up its capture during the loop.
    auto captured = touches_[touchId].captured;
    for (auto& ref : captured) {
        UIObject* o = ref.get();
        if (!o) continue;
        EventContext c = contextFor(o, target, touchId, p);
        o->onTouchMove.call(c);
        if (c.uncaptureRequested) std::erase_if(touches_[touchId].captured, [o](const auto& r) { return r.get() == o; });
    }
    UIObject::collectGarbage();
}

void UITree::touchEnd(int touchId, engine::Vector2 p, bool cancelled) {
    auto it = touches_.find(touchId);
    if (it == touches_.end()) return;
    // The touch leaves the table before any handler runs, so a handler that looks at or starts
    // touches does not meet this finished one.
    Touch t = std::move(it->second);
    touches_.erase(it);
    // A cancelled touch has no release target: captured objects still get their end and a drag
    // still finishes, but no click follows.
    UIObject* releaseTarget = cancelled ? nullptr : root()->hitTest(p);

    std::vector<engine::ObjectRef<UIObject>> ended;
    for (UIObject* o = releaseTarget; o; o = o->parent()) ended.emplace_back(o);
    for (auto& ref : t.captured) {
        // An object that is both under the pointer and capturing is told only once.
        if (!contains(ended, ref.get())) ended.push_back(ref);
    }
    for (auto& ref : ended) {
        UIObject* o = ref.get();
        if (!o) continue;
        EventContext c = contextFor(o, releaseTarget, touchId, p);
        o->onTouchEnd.call(c);
    }
    if (UIObject* d = t.dragging.get()) {
        EventContext c = contextFor(d, releaseTarget, touchId, p);
        d->onDragEnd.call(c);
    }

    // The click goes to the nearest object that both the press and the release were on.
    if (!cancelled && !t.clickCancelled && releaseTarget) {
        UIObject* clickTarget = nullptr;
        for (UIObject* o = releaseTarget; o && !clickTarget; o = o->parent()) {
            // A press on a button's label and a release on its icon share the button, so the
            // button is clicked.
            if (contains(t.downChain, o)) clickTarget = o;
        }
        // Two unrelated objects share only the root, and that is no click.
        if (clickTarget && clickTarget != root_.get()) {
            std::vector<engine::ObjectRef<UIObject>> chain;
            for (UIObject* o = clickTarget; o; o = o->parent()) chain.emplace_back(o);
            for (auto& ref : chain) {
                UIObject* o = ref.get();
                if (!o) continue;
                EventContext c = contextFor(o, clickTarget, touchId, p);
                // The object's own reaction comes before its listeners. It may dispose the object,
                // whose listeners are then skipped while its parents still get the click.
                o->handleClick(c);
                if (o->isDestroyed()) continue;
                o->onClick.call(c);
                if (c.stopped) break;
            }
        }
    }
    UIObject::collectGarbage();
}

UITextInput* UITree::focus() const { return focus_.get(); }
void UITree::setFocus(UITextInput* input) { focus_ = input; }

// Typed text is dropped when no field has the focus.
void UITree::inputText(const std::string& typed) {
    if (UITextInput* f = focus_.get()) f->insertText(typed);
}

// Does not create the root: a stage that was never used gives an empty list. The screen height
// goes along because stage and screen count y from opposite ends.
std::vector<DrawItem> UITree::collect() const {
    std::vector<DrawItem> out;
    if (!root_) return out;
    DrawContext c;
    c.scale = scaleFactor();
    c.screenHeight = engine::Screen::height();
    root_->collectDraw(out, c);
    return out;
}

// Forgets input first, then disposes the tree, then everything still alive outside it, such as
// pooled items and hidden windows.
void UITree::reset() {
    touches_.clear();
    focus_.reset();
    source_ = nullptr;
    cursor_.reset();
    if (UIComponent* r = root_.get()) r->dispose();
    root_.reset();
    // Disposing takes entries out of the store, so the pointers are copied first. Disposing a
    // parent also disposes its children, hence the test below; it may still read them because
    // memory is freed only by the last call.
    std::vector<UIObject*> all;
    for (auto& [key, obj] : store().live) all.push_back(obj.get());
    for (UIObject* o : all) {
        if (!o->isDestroyed()) o->dispose();
    }
    UIObject::collectGarbage();
}

}  // namespace ui
