/*
 * Draws the engine's cameras, quads and text with SDL's software renderer into one RGBA surface,
 * and turns SDL events into Input, Screen and Application calls. After create, pollEvents runs
 * before drawFrame, which clears the surface, runs the draw passes with this backend, copies the
 * result to the window if there is one and evicts idle textures. The drawing methods share one
 * Impl: the current target and its height, the clip stack and the texture and font caches. Cached
 * textures belong to the renderer, so a resize drops them and they are built again on use.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/input.h"
#include "platform/engine/log/log.h"
#include "platform/engine/screen.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/texture.h"

namespace engine::sdl {

namespace {

constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// evictIdle destroys a cached texture once it has gone unused for more than this many frames: last
// drawn in frame 10, it survives frame 130 and goes in frame 131.
constexpr uint64_t kTextureIdleFrames = 120;
// Tinted copies: only of small textures (sprites, not atlases) and within a pixel budget.
constexpr int64_t kTintedMaxTexturePixels = 256 * 256;
// Counted over the whole tinted cache: 4 << 20 is 4194304 pixels, room for 64 copies of the
// largest allowed 256 x 256 texture, or 16 MiB at four bytes a pixel.
constexpr int64_t kTintedPixelBudget = 4 << 20;

// Clamping first makes out-of-range colours saturate instead of wrapping in the cast; 0.5 gives
// 127.5, which rounds to 128.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Gives nullptr for an empty file as well as for one that cannot be opened, so callers test just
// the pointer. The buffer is shared because faces of several sizes read from the same bytes.
std::shared_ptr<std::vector<uint8_t>> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes->empty() ? nullptr : bytes;
}

// Next code point of UTF-8 text; a malformed sequence gives U+FFFD and skips one byte.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes that follow the lead byte; -1 marks a stray
    // continuation byte (0x80 to 0xBF) or a value from 0xF8 up, neither of which can start a
    // character.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n == 0) {
        ++i;
        return c;
    }
    // The last byte needed sits at i + n, so a sequence cut off by the end of the text is rejected
    // before anything past the end is read.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte: five for n = 1, four for n = 2, three for n = 3.
    // The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, the euro sign.
    uint32_t cp = c & (0x3Fu >> n);
    for (size_t k = 1; k <= static_cast<size_t>(n); ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    i += static_cast<size_t>(n) + 1;
    return cp;
}

// One character of one Face. An entry is kept even when the font lacks the character (provided is
// false), so the font is asked once per code point.
struct Glyph {
    bool provided = false;
    int advance = 0;
    SDL_Texture* texture = nullptr;  // made on first draw
    int w = 0, h = 0;
};

// Owns the font and the glyph textures made from it. It has to be destroyed while the renderer is
// still alive, because destroying an SDL renderer frees its textures too and the pointers here
// would dangle.
struct Face {
    TTF_Font* font = nullptr;
    std::shared_ptr<std::vector<uint8_t>> bytes;  // TTF reads from it for the font's life
    int ascent = 0, lineSkip = 0;
    std::unordered_map<uint32_t, Glyph> glyphs;
    ~Face() {
        for (auto& [cp, g] : glyphs)
            if (g.texture) SDL_DestroyTexture(g.texture);
        // Runs in the destructor body and so before the bytes member is released, as the open font
        // still reads from that buffer.
        if (font) TTF_CloseFont(font);
    }
};

// An SDL copy of an engine texture. version is the source's version at the last upload, lastUsed
// the frame number of the last use, and w and h the size the copy was made with: an SDL texture
// cannot change size, so a difference means making a new one.
struct CachedTexture {
    SDL_Texture* texture = nullptr;
    uint64_t version = 0;
    uint64_t lastUsed = 0;
    int w = 0, h = 0;
};

// face and glyph point into Impl's caches, so a layout must not outlive a call to destroyRenderer.
// Adding more glyphs does no harm, since unordered_map leaves its elements in place when it grows.
struct PlacedGlyph {
    Face* face;
    Glyph* glyph;
    uint32_t cp;
    float x;
    int line;
};

// lineWidths has one entry per line, so its size is the line count. It is empty only when no face
// could be opened.
struct TextLayout {
    std::vector<PlacedGlyph> glyphs;
    std::vector<float> lineWidths;
    float lineHeight = 0;
    int ascent = 0;
};

}  // namespace

struct SdlRenderBackend::Impl {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    int width = 0, height = 0;
    // Set once create has started the video subsystem for a window, so that the destructor stops
    // it only then.
    bool ownsVideo = false;

    std::unordered_map<uint32_t, CachedTexture> textures;       // by texture instance id
    std::unordered_map<uint32_t, CachedTexture> targets;        // render targets, by texture instance id
    // Pre-tinted copies, by texture instance id (high 32 bits) and tint RGBA bytes (low 32 bits).
    std::unordered_map<uint64_t, CachedTexture> tinted;
    // Sum of w x h over the tinted map. Code that adds or removes an entry there must adjust it,
    // or the budget check in tintedFor goes wrong.
    int64_t tintedPixels = 0;
    // A null entry records that no face could be opened for that key, so the attempt is not
    // repeated for each text drawn.
    std::map<std::pair<uint32_t, int>, std::unique_ptr<Face>> faces;  // (font id, 0 default; size)
    std::map<int, std::unique_ptr<Face>> fallbackFaces;
    std::shared_ptr<std::vector<uint8_t>> defaultFontBytes, cjkFontBytes;
    bool defaultIsCjk = false;

    // Rectangles in SDL coordinates, each already cut to the one below it, so the top entry alone
    // is the clip in force.
    std::vector<SDL_Rect> clips;
    // Height of what is being drawn into, the screen or a camera's texture. The flip from
    // bottom-up to top-down y uses it, so it has to change together with the render target.
    int targetHeight = 0;
    // Set while a camera draws into its own texture and null while drawing goes to the screen;
    // endCamera reads pixels back only for the camera stored here.
    const Camera* targetCamera = nullptr;
    uint64_t frame = 0;
    std::set<uint32_t> missingLogged;
    int missingGlyphs = 0;
    // Maps SDL's finger ids to the small pointer ids sent to Input. The mouse uses 0, so fingers
    // count from 1.
    std::map<SDL_FingerID, int> fingers;
    int nextFinger = 1;

    ~Impl() { destroyRenderer(); }

    // Works from the dependants down: textures and glyphs, then the renderer, then the surface it
    // draws into. Everything is left null or empty, so calling it again is harmless, which happens
    // when the backend's destructor is followed by Impl's.
    void destroyRenderer() {
        for (auto& [id, t] : textures) SDL_DestroyTexture(t.texture);
        for (auto& [id, t] : targets) SDL_DestroyTexture(t.texture);
        for (auto& [id, t] : tinted) SDL_DestroyTexture(t.texture);
        textures.clear();
        targets.clear();
        tinted.clear();
        tintedPixels = 0;
        faces.clear();  // glyph textures belong to the renderer
        fallbackFaces.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
        renderer = nullptr;
        surface = nullptr;
    }

    // Serves both the first start and a resize. The old renderer goes first with every cached
    // texture and face, so pointers taken from the caches before this call are dead after it.
    bool makeRenderer(int w, int h, std::string& error) {
        destroyRenderer();
        width = std::max(w, 1);
        height = std::max(h, 1);
        // The software renderer draws straight into this surface, which is why savePng and the
        // window copy can read the frame from it.
        surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
        if (!surface) {
            error = std::string("SDL surface: ") + SDL_GetError();
            return false;
        }
        renderer = SDL_CreateSoftwareRenderer(surface);
        if (!renderer) {
            error = std::string("SDL software renderer: ") + SDL_GetError();
            return false;
        }
        return true;
    }

    // Returns the SDL copy of a texture, uploading pixels only when there is no copy yet or the
    // version has moved on. Gives nullptr for an empty size or a pixel buffer shorter than width x
    // height x 4 bytes, which the upload would read past.
    SDL_Texture* textureFor(const Texture& t) {
        if (t.width() <= 0 || t.height() <= 0 || t.pixels().size() < static_cast<size_t>(t.width()) * t.height() * 4) return nullptr;
        CachedTexture& c = textures[t.instanceId()];
        if (c.texture && (c.version != t.version() || c.w != t.width() || c.h != t.height())) {
            // A new size needs a new SDL texture, made further down; changed content alone is
            // uploaded into the existing one.
            if (c.w != t.width() || c.h != t.height()) {
                SDL_DestroyTexture(c.texture);
                c.texture = nullptr;
            } else {
                SDL_UpdateTexture(c.texture, nullptr, t.pixels().data(), t.width() * 4);
                c.version = t.version();
            }
        }
        if (!c.texture) {
            c.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, t.width(), t.height());
            if (!c.texture) {
                // Takes back the entry that the lookup by operator[] has just made or emptied, so
                // no null texture stays in the cache.
                textures.erase(t.instanceId());
                return nullptr;
            }
            SDL_UpdateTexture(c.texture, nullptr, t.pixels().data(), t.width() * 4);
            c.version = t.version();
            c.w = t.width();
            c.h = t.height();
        }
        c.lastUsed = frame;
        return c.texture;
    }

    // A copy of the texture with the tint multiplied in (the way the blitter modulates), so that
    // tinted sprites take the plain alpha blit: the software renderer's modulating blit is several
    // times slower. nullptr when the texture is too large or the budget is spent (draw modulated).
    SDL_Texture* tintedFor(const Texture& t, SDL_Color tint) {
        const int64_t pixels = static_cast<int64_t>(t.width()) * t.height();
        if (pixels <= 0 || pixels > kTintedMaxTexturePixels || t.pixels().size() < static_cast<size_t>(pixels) * 4) return nullptr;
        // Red lands in the lowest byte: a tint of 255, 128, 0, 255 packs to 0xFF0080FF. With the
        // instance id above it, each texture and tint pair has its own key.
        const uint32_t rgba = static_cast<uint32_t>(tint.r) | static_cast<uint32_t>(tint.g) << 8 |
                              static_cast<uint32_t>(tint.b) << 16 | static_cast<uint32_t>(tint.a) << 24;
        const uint64_t key = static_cast<uint64_t>(t.instanceId()) << 32 | rgba;
        auto it = tinted.find(key);
        // A copy of the wrong size is freed and taken out of the pixel count using its old size;
        // setting the iterator to the end then leads into the creation below.
        if (it != tinted.end() && (it->second.w != t.width() || it->second.h != t.height())) {
            SDL_DestroyTexture(it->second.texture);
            tintedPixels -= static_cast<int64_t>(it->second.w) * it->second.h;
            tinted.erase(it);
            it = tinted.end();
        }
        if (it == tinted.end()) {
            // When the budget is full nothing is pushed out here. Room comes back as evictIdle
            // removes copies that are no longer drawn, and until then the caller tints while
            // drawing.
            if (tintedPixels + pixels > kTintedPixelBudget) return nullptr;
            SDL_Texture* tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, t.width(), t.height());
            if (!tex) return nullptr;
            // Stored one version ahead of the source on purpose, so that the comparison below sees
            // a difference and fills the new copy. The same branch refreshes old copies whose
            // source has changed.
            it = tinted.emplace(key, CachedTexture{tex, t.version() + 1, frame, t.width(), t.height()}).first;
            tintedPixels += pixels;
        }
        CachedTexture& c = it->second;
        if (c.version != t.version()) {
            const uint8_t mod[4] = {tint.r, tint.g, tint.b, tint.a};
            std::vector<uint8_t> out(t.pixels().begin(), t.pixels().begin() + pixels * 4);
            // Pixels are four bytes in R, G, B, A order, so i & 3 picks the channel. A red of 200
            // under a tint red of 128 becomes 200 * 128 / 255 = 100.
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] * mod[i & 3] / 255);
            SDL_UpdateTexture(c.texture, nullptr, out.data(), t.width() * 4);
            // The tint is already in the pixels, so the copy itself must be drawn without
            // modulation or it would be tinted twice.
            SDL_SetTextureColorMod(c.texture, 255, 255, 255);
            SDL_SetTextureAlphaMod(c.texture, 255);
            c.version = t.version();
        }
        c.lastUsed = frame;
        return c.texture;
    }

    // Runs at the end of drawFrame, when textures used in this frame have lastUsed equal to frame
    // and so stay. Glyph textures are not covered; they live as long as their Face.
    void evictIdle() {
        for (auto it = tinted.begin(); it != tinted.end();) {
            if (frame - it->second.lastUsed > kTextureIdleFrames) {
                SDL_DestroyTexture(it->second.texture);
                tintedPixels -= static_cast<int64_t>(it->second.w) * it->second.h;
                it = tinted.erase(it);
            } else {
                ++it;
            }
        }
        for (auto* cache : {&textures, &targets}) {
            for (auto it = cache->begin(); it != cache->end();) {
                if (frame - it->second.lastUsed > kTextureIdleFrames) {
                    SDL_DestroyTexture(it->second.texture);
                    it = cache->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // ---- text ----

    std::unique_ptr<Face> openFace(std::shared_ptr<std::vector<uint8_t>> bytes, int size) {
        if (!bytes || bytes->empty()) return nullptr;
        SDL_RWops* rw = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
        // The 1 hands rw over to SDL_ttf, which closes it together with the font. Index 0 picks
        // the first face when the file is a collection, as a .ttc is.
        TTF_Font* f = rw ? TTF_OpenFontIndexRW(rw, 1, size, 0) : nullptr;
        if (!f) return nullptr;
        auto face = std::make_unique<Face>();
        face->font = f;
        face->bytes = std::move(bytes);
        face->ascent = TTF_FontAscent(f);
        face->lineSkip = TTF_FontLineSkip(f);
        return face;
    }

    // Stores the result even when it is null, so a missing CJK font costs one attempt per size.
    // The size must already be clamped, as layout does, because it is used as the key unchanged.
    Face* fallbackFace(int size) {
        auto it = fallbackFaces.find(size);
        if (it != fallbackFaces.end()) return it->second.get();
        auto face = openFace(cjkFontBytes, size);
        Face* raw = face.get();
        fallbackFaces[size] = std::move(face);
        return raw;
    }

    // A font whose bytes cannot be opened gets the default font, cached under its own id, so the
    // failed attempt is not repeated.
    Face* faceFor(const Font* font, int size) {
        // Clamped before the key is built, so sizes 600 and 512 share one entry.
        size = std::clamp(size, 1, 512);
        uint32_t id = font ? font->instanceId() : 0;
        auto key = std::make_pair(id, size);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second.get();
        std::unique_ptr<Face> face;
        // The face receives its own copy of the bytes and so does not depend on how long the Font
        // object lives.
        if (font) face = openFace(std::make_shared<std::vector<uint8_t>>(font->bytes()), size);
        if (!face) face = openFace(defaultFontBytes, size);
        Face* raw = face.get();
        faces[key] = std::move(face);
        return raw;
    }

    // Adds the glyph on first request, without drawing it: measuring text needs just the advance.
    // The returned reference holds for the life of the face, as its glyph entries are not erased
    // one by one.
    Glyph& glyphOf(Face& face, uint32_t cp) {
        auto [it, inserted] = face.glyphs.try_emplace(cp);
        if (inserted) {
            Glyph& g = it->second;
            g.provided = TTF_GlyphIsProvided32(face.font, cp) != 0;
            int minx, maxx, miny, maxy, adv = 0;
            if (g.provided && TTF_GlyphMetrics32(face.font, cp, &minx, &maxx, &miny, &maxy, &adv) == 0) g.advance = adv;
        }
        return it->second;
    }

    // Places the glyphs in lines; x is relative to the line start, in pixels.
    TextLayout layout(const TextStyle& style, std::string_view text, float wrapWidth) {
        TextLayout out;
        Face* primary = faceFor(style.font, style.fontSize);
        if (!primary) return out;
        // Rounded up so that every line starts at the same whole-pixel step: a line skip of 19
        // with spacing 1.1 is 20.9 and becomes 21.
        out.lineHeight = std::ceil(static_cast<float>(primary->lineSkip) * style.lineSpacing);
        out.ascent = primary->ascent;
        // Compares the buffers, not the fonts' names: when the CJK file is already serving as the
        // default font, looking in it a second time could not find more.
        Face* fallback = primary->bytes == cjkFontBytes ? nullptr : fallbackFace(std::clamp(style.fontSize, 1, 512));
        float x = 0;
        int line = 0;
        // lineStart is the index in out.glyphs of the current line's first glyph, lastSpace that
        // of its latest space, or -1 when it has none.
        size_t lineStart = 0;
        int lastSpace = -1;
        out.lineWidths.push_back(0);
        for (size_t i = 0; i < text.size();) {
            uint32_t cp = nextCodePoint(text, i);
            if (cp == '\r') continue;
            // A newline ends the line whether or not wrapping is on and places no glyph, so text
            // that ends with one has an empty last line that still counts in the height.
            if (cp == '\n') {
                out.lineWidths[static_cast<size_t>(line)] = x;
                ++line;
                out.lineWidths.push_back(0);
                x = 0;
                lineStart = out.glyphs.size();
                lastSpace = -1;
                continue;
            }
            Face* face = primary;
            Glyph* g = &glyphOf(*primary, cp);
            if (!g->provided && fallback) {
                Glyph* fg = &glyphOf(*fallback, cp);
                if (fg->provided) {
                    face = fallback;
                    g = fg;
                }
            }
            if (!g->provided) {
                if (missingLogged.insert(cp).second) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "text: no font has a glyph for U+%04X", cp);
                    Log::warning(buf);
                }
                // Counts each occurrence in each layout, whether for drawing or measuring, while
                // the set above limits the log to one line per code point.
                ++missingGlyphs;
                continue;
            }
            float adv = static_cast<float>(g->advance);
            // Requiring a glyph on the line first means that a wrapWidth narrower than a single
            // character still puts one on each line. Spaces do not cause a break, so they may run
            // past the edge.
            if (style.wrap && wrapWidth > 0 && x + adv > wrapWidth && out.glyphs.size() > lineStart && cp != ' ') {
                // Break after the last space of the line when there is one, else before this glyph.
                size_t from = lastSpace >= 0 ? static_cast<size_t>(lastSpace) + 1 : out.glyphs.size();
                // With 10 px glyphs and wrapWidth 50, "ab cdef" breaks at e: the space is at 20
                // and c at 30, so the line's width becomes 20 and cut is 30. c and d move to 0 and
                // 10 on the new line, and e follows at 20. If the space was the last glyph placed,
                // nothing moves and x returns to 0.
                float cut = from < out.glyphs.size() ? out.glyphs[from].x : x;
                float width = lastSpace >= 0 ? out.glyphs[static_cast<size_t>(lastSpace)].x : x;
                out.lineWidths[static_cast<size_t>(line)] = width;
                ++line;
                out.lineWidths.push_back(0);
                for (size_t k = from; k < out.glyphs.size(); ++k) {
                    out.glyphs[k].x -= cut;
                    out.glyphs[k].line = line;
                }
                x -= cut;
                lineStart = from;
                lastSpace = -1;
            }
            if (cp == ' ') lastSpace = static_cast<int>(out.glyphs.size());
            out.glyphs.push_back({face, g, cp, x, line});
            x += adv;
        }
        // No break closes the last line, so its width is written here.
        out.lineWidths[static_cast<size_t>(line)] = x;
        return out;
    }

    void drawGlyph(Face& face, Glyph& g, uint32_t cp, int x, int y, Color c) {
        if (!g.texture) {
            // Rendered in white so that one texture can take on any colour through the colour and
            // alpha mods set before each copy.
            SDL_Surface* s = TTF_RenderGlyph32_Blended(face.font, cp, SDL_Color{255, 255, 255, 255});
            if (!s) return;
            g.texture = SDL_CreateTextureFromSurface(renderer, s);
            g.w = s->w;
            g.h = s->h;
            SDL_FreeSurface(s);
            if (!g.texture) return;
            SDL_SetTextureBlendMode(g.texture, SDL_BLENDMODE_BLEND);
        }
        SDL_SetTextureColorMod(g.texture, toByte(c.r), toByte(c.g), toByte(c.b));
        SDL_SetTextureAlphaMod(g.texture, toByte(c.a));
        SDL_Rect dst{x, y, g.w, g.h};
        SDL_RenderCopy(renderer, g.texture, nullptr, &dst);
    }

    // Screen rectangle (origin bottom left) to SDL's (origin top left) in the current target.
    SDL_FRect toSdl(Rect r) const { return {r.x, static_cast<float>(targetHeight) - r.y - r.height, r.width, r.height}; }

    void applyClip() {
        if (clips.empty()) {
            SDL_RenderSetClipRect(renderer, nullptr);
        } else {
            SDL_RenderSetClipRect(renderer, &clips.back());
        }
    }
};

SdlRenderBackend::SdlRenderBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Fonts have to be closed before TTF_Quit and the window destroyed before the video subsystem
// stops. Impl is destroyed after this body and finds nothing left to free.
SdlRenderBackend::~SdlRenderBackend() {
    impl_->destroyRenderer();
    if (impl_->window) SDL_DestroyWindow(impl_->window);
    if (TTF_WasInit()) TTF_Quit();
    if (impl_->ownsVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

std::unique_ptr<SdlRenderBackend> SdlRenderBackend::create(const VideoOptions& options, std::string& error) {
    auto impl = std::make_unique<Impl>();
    int w = options.width > 0 ? options.width : Screen::width();
    int h = options.height > 0 ? options.height : Screen::height();
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        error = std::string("SDL events: ") + SDL_GetError();
        return nullptr;
    }
    // Off screen only SDL's events are started, as the software renderer works on a plain surface
    // and needs no video driver.
    if (options.window) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("SDL video: ") + SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_EVENTS);
            return nullptr;
        }
        impl->ownsVideo = true;
        impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                        SDL_WINDOW_RESIZABLE);
        if (!impl->window) {
            error = std::string("SDL window: ") + SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_QuitSubSystem(SDL_INIT_EVENTS);
            return nullptr;
        }
    }
    if (TTF_Init() != 0) {
        error = std::string("SDL_ttf: ") + TTF_GetError();
        return nullptr;
    }
    // From here on the destructor undoes the whole setup, so a failure in makeRenderer can simply
    // return.
    std::unique_ptr<SdlRenderBackend> backend(new SdlRenderBackend(std::move(impl)));
    Impl& im = *backend->impl_;
    im.cjkFontBytes = readFile(kCjkFontPath);
    im.defaultFontBytes = readFile(kDefaultFontPath);
    // Shares the pointer instead of reading the file again, and layout recognises this case by
    // comparing the two pointers.
    if (!im.defaultFontBytes) im.defaultFontBytes = im.cjkFontBytes;
    if (!im.cjkFontBytes) Log::warning(std::string("text: no CJK fallback font at ") + kCjkFontPath);
    if (!im.makeRenderer(w, h, error)) return nullptr;
    // Takes the size makeRenderer settled on, so that Screen and the surface agree.
    Screen::setSize(im.width, im.height);
    registerScenePass();
    return backend;
}

namespace {

// The engine's key name of an SDL key (by layout); empty for keys the engine does not name.
std::string_view keyName(SDL_Keycode k) {
    static const char* const letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                          "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const fkeys[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};
    // Works because SDL's codes for letters and digits are their ASCII values and those of F1 to
    // F12 follow one another: SDLK_c - SDLK_a is 2, the index of "c".
    if (k >= SDLK_a && k <= SDLK_z) return letters[k - SDLK_a];
    if (k >= SDLK_0 && k <= SDLK_9) return digits[k - SDLK_0];
    if (k >= SDLK_F1 && k <= SDLK_F12) return fkeys[k - SDLK_F1];
    switch (k) {
        case SDLK_SPACE: return "space";
        case SDLK_RETURN: return "return";
        case SDLK_ESCAPE: return "escape";
        case SDLK_BACKSPACE: return "backspace";
        case SDLK_TAB: return "tab";
        case SDLK_DELETE: return "delete";
        case SDLK_INSERT: return "insert";
        case SDLK_HOME: return "home";
        case SDLK_END: return "end";
        case SDLK_PAGEUP: return "pageup";
        case SDLK_PAGEDOWN: return "pagedown";
        case SDLK_UP: return "up";
        case SDLK_DOWN: return "down";
        case SDLK_LEFT: return "left";
        case SDLK_RIGHT: return "right";
        case SDLK_BACKQUOTE: return "backquote";
        case SDLK_MINUS: return "minus";
        case SDLK_EQUALS: return "equals";
        case SDLK_LEFTBRACKET: return "leftbracket";
        case SDLK_RIGHTBRACKET: return "rightbracket";
        case SDLK_BACKSLASH: return "backslash";
        case SDLK_SEMICOLON: return "semicolon";
        case SDLK_QUOTE: return "quote";
        case SDLK_COMMA: return "comma";
        case SDLK_PERIOD: return "period";
        case SDLK_SLASH: return "slash";
        case SDLK_LSHIFT: return "leftshift";
        case SDLK_RSHIFT: return "rightshift";
        case SDLK_LCTRL: return "leftctrl";
        case SDLK_RCTRL: return "rightctrl";
        case SDLK_LALT: return "leftalt";
        case SDLK_RALT: return "rightalt";
        case SDLK_KP_ENTER: return "keypadenter";
        default: return {};
    }
}

}  // namespace

void SdlRenderBackend::pollEvents() {
    Impl& im = *impl_;
    SDL_Event e;
    // SDL counts y down from the top and the engine up from the bottom: at height 1280 a y of 100
    // becomes 1180. The height is read at each call, so events after a resize in the same loop use
    // the new one.
    auto flipY = [&](float y) { return static_cast<float>(im.height) - y; };
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                Application::quit(0);
                break;
            case SDL_WINDOWEVENT:
                // An unchanged size is ignored, because rebuilding the renderer throws away every
                // cached texture and font face.
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && (e.window.data1 != im.width || e.window.data2 != im.height)) {
                    std::string error;
                    if (im.makeRenderer(e.window.data1, e.window.data2, error)) {
                        Screen::setSize(im.width, im.height);
                    } else {
                        Log::error("window resize: " + error);
                    }
                } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    // A key let go while another window has the focus may not be reported here,
                    // and would otherwise seem to be held down.
                    Input::queueReleaseAllKeys();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                std::string_view name = keyName(e.key.keysym.sym);
                if (!name.empty()) Input::queueKey(name, e.type == SDL_KEYDOWN, e.key.repeat != 0);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // Touches already arrive as touch events; SDL's mouse copies of them would double them.
                if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
                Input::queueEvent({e.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Type::Down : PointerEvent::Type::Up, 0,
                                   {static_cast<float>(e.button.x), flipY(static_cast<float>(e.button.y))}});
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which == SDL_TOUCH_MOUSEID) break;
                // Motion counts as a pointer move only with the left button held, matching the
                // down and up events above; otherwise it is reported as hovering.
                if (e.motion.state & SDL_BUTTON_LMASK) {
                    Input::queueEvent({PointerEvent::Type::Move, 0,
                                       {static_cast<float>(e.motion.x), flipY(static_cast<float>(e.motion.y))}});
                } else {
                    Input::queueMouseHover({static_cast<float>(e.motion.x), flipY(static_cast<float>(e.motion.y))});
                }
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                // SDL gives finger positions as fractions of the window: x 0.25 at a width of 720
                // is 180.
                Vector2 p{e.tfinger.x * static_cast<float>(im.width), flipY(e.tfinger.y * static_cast<float>(im.height))};
                int id;
                // A finger keeps the id it got when it went down. Motion or lifting of a finger
                // with no recorded down event is dropped.
                auto it = im.fingers.find(e.tfinger.fingerId);
                if (it != im.fingers.end()) {
                    id = it->second;
                } else if (e.type == SDL_FINGERDOWN) {
                    id = im.fingers[e.tfinger.fingerId] = im.nextFinger++;
                } else {
                    break;
                }
                auto type = e.type == SDL_FINGERDOWN ? PointerEvent::Type::Down
                            : e.type == SDL_FINGERUP ? PointerEvent::Type::Up : PointerEvent::Type::Move;
                // The id was copied above, so the entry can go now. Numbers start again at 1 only
                // when no finger is left: with 1 and 2 down, lifting 1 and touching again gives 3,
                // so two held fingers do not share an id.
                if (e.type == SDL_FINGERUP) im.fingers.erase(e.tfinger.fingerId);
                if (im.fingers.empty()) im.nextFinger = 1;
                Input::queueEvent({type, id, p});
                break;
            }
            case SDL_TEXTINPUT:
                Input::queueText(e.text.text);
                break;
            default:
                break;
        }
    }
}

void SdlRenderBackend::drawFrame() {
    Impl& im = *impl_;
    // Advanced before any drawing, so what is used below is stamped with this frame's number.
    ++im.frame;
    SDL_SetRenderTarget(im.renderer, nullptr);
    im.targetHeight = im.height;
    im.clips.clear();
    im.applyClip();
    SDL_SetRenderDrawBlendMode(im.renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(im.renderer, 0, 0, 0, 255);
    SDL_RenderClear(im.renderer);
    runDrawPasses(*this);
    // The passes may have left another target set. Presenting then flushes the queued drawing into
    // the surface, which has to happen before it is copied to the window.
    SDL_SetRenderTarget(im.renderer, nullptr);
    SDL_RenderPresent(im.renderer);
    if (im.window) {
        // Asked for in each frame because SDL invalidates a window's surface when the window is
        // resized.
        if (SDL_Surface* ws = SDL_GetWindowSurface(im.window)) {
            SDL_BlitSurface(im.surface, nullptr, ws, nullptr);
            SDL_UpdateWindowSurface(im.window);
        }
    }
    im.evictIdle();
}

bool SdlRenderBackend::captureScreen(Texture& out) {
    Impl& im = *impl_;
    out.resize(im.width, im.height);
    // Remembers the target so that a capture in the middle of a camera's drawing reads the screen
    // and then lets that drawing go on where it was.
    SDL_Texture* previous = SDL_GetRenderTarget(im.renderer);
    SDL_SetRenderTarget(im.renderer, nullptr);
    int rc = SDL_RenderReadPixels(im.renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.pixels().data(), im.width * 4);
    SDL_SetRenderTarget(im.renderer, previous);
    return rc == 0;
}

bool SdlRenderBackend::savePng(const std::string& path, std::string& error) const {
    // SDL may hold draw commands back in a batch; they must reach the surface before it is saved.
    SDL_RenderFlush(impl_->renderer);
    if (IMG_SavePNG(impl_->surface, path.c_str()) != 0) {
        error = std::string("cannot save ") + path + ": " + IMG_GetError();
        return false;
    }
    return true;
}

int SdlRenderBackend::missingGlyphCount() const { return impl_->missingGlyphs; }

void SdlRenderBackend::beginCamera(const Camera& camera) {
    Impl& im = *impl_;
    // Clips left by earlier drawing were computed for the previous target's height and do not
    // apply to this camera.
    im.clips.clear();
    im.applyClip();
    const Texture* target = camera.targetTexture().get();
    // A camera with a usable target texture draws into a cached SDL texture of that size;
    // otherwise, or if that texture cannot be set up, it draws to the screen. Each path sets
    // targetHeight along with the target, since toSdl depends on it.
    if (target && target->width() > 0 && target->height() > 0) {
        CachedTexture& c = im.targets[target->instanceId()];
        if (c.texture && (c.w != target->width() || c.h != target->height())) {
            SDL_DestroyTexture(c.texture);
            c.texture = nullptr;
        }
        if (!c.texture) {
            c.texture = SDL_CreateTexture(im.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, target->width(),
                                          target->height());
            c.w = target->width();
            c.h = target->height();
        }
        c.lastUsed = im.frame;
        if (c.texture && SDL_SetRenderTarget(im.renderer, c.texture) == 0) {
            im.targetHeight = c.h;
            im.targetCamera = &camera;
        } else {
            im.targets.erase(target->instanceId());
            SDL_SetRenderTarget(im.renderer, nullptr);
            im.targetHeight = im.height;
            im.targetCamera = nullptr;
        }
    } else {
        SDL_SetRenderTarget(im.renderer, nullptr);
        im.targetHeight = im.height;
        im.targetCamera = nullptr;
    }
    // Skybox is treated as a plain fill with the background colour. Other clear flags leave what
    // is already in the target, so that cameras can draw over one another.
    if (camera.clearFlags() == CameraClearFlags::Skybox || camera.clearFlags() == CameraClearFlags::SolidColor) {
        Color c = camera.backgroundColor();
        SDL_SetRenderDrawBlendMode(im.renderer, SDL_BLENDMODE_NONE);
        // The screen stays opaque; a target texture keeps the colour's alpha (a UI image shows through it).
        SDL_SetRenderDrawColor(im.renderer, toByte(c.r), toByte(c.g), toByte(c.b), im.targetCamera ? toByte(c.a) : 255);
        SDL_RenderClear(im.renderer);
    }
}

void SdlRenderBackend::endCamera(const Camera& camera) {
    Impl& im = *impl_;
    // Copies the finished picture into the Texture's own pixels. It must come before the target is
    // switched back, because SDL reads from whichever target is current.
    if (im.targetCamera == &camera && camera.targetTexture()) {
        Texture& t = *camera.targetTexture();
        SDL_RenderReadPixels(im.renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, t.pixels().data(), t.width() * 4);
    }
    im.targetCamera = nullptr;
    SDL_SetRenderTarget(im.renderer, nullptr);
    im.targetHeight = im.height;
}

void SdlRenderBackend::fillRect(Rect r, Color c) {
    Impl& im = *impl_;
    SDL_FRect d = im.toSdl(r);
    // Set on each call because clearing in drawFrame and beginCamera leaves the mode at NONE,
    // which would overwrite instead of blend.
    SDL_SetRenderDrawBlendMode(im.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(im.renderer, toByte(c.r), toByte(c.g), toByte(c.b), toByte(c.a));
    SDL_RenderFillRectF(im.renderer, &d);
}

void SdlRenderBackend::drawQuad(const Texture* texture, const Quad& q, Color tint, BlendMode blend) {
    Impl& im = *impl_;
    SDL_BlendMode mode = blend == BlendMode::Additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND;
    SDL_Texture* tex = texture ? im.textureFor(*texture) : nullptr;
    // A null texture asks for a plain coloured quad, but a texture that could not be uploaded
    // draws nothing rather than a solid block.
    if (texture && !tex) return;
    const Vector2* c = q.corners;
    auto near = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
    // The corners go round the quad: c[0] to c[1] is the lower edge of the image, c[2] and c[3]
    // the upper one. Mirrored rectangles pass this test; one turned by 90 degrees fails it and is
    // drawn as triangles.
    bool axisAligned = near(c[0].y, c[1].y) && near(c[2].y, c[3].y) && near(c[1].x, c[2].x) && near(c[0].x, c[3].x);
    float H = static_cast<float>(im.targetHeight);
    if (axisAligned) {
        // Whole-pixel edges: the software renderer truncates position and size separately, so a
        // 32 px sprite at a fractional position would come out 31 px wide and take the scaling
        // blitter (several times slower than the plain copy) instead of the blit.
        float x0 = std::round(std::min(c[0].x, c[1].x)), x1 = std::round(std::max(c[0].x, c[1].x));
        float y0 = std::round(std::min(c[0].y, c[3].y)), y1 = std::round(std::max(c[0].y, c[3].y));
        // SDL wants the top edge, which is the height minus the larger y: with H 1280 and y from
        // 100 to 132, dst.y is 1148 and the height 32.
        SDL_FRect dst{x0, std::round(H) - y1, x1 - x0, y1 - y0};
        if (!tex) {
            SDL_SetRenderDrawBlendMode(im.renderer, mode);
            SDL_SetRenderDrawColor(im.renderer, toByte(tint.r), toByte(tint.g), toByte(tint.b), toByte(tint.a));
            SDL_RenderFillRectF(im.renderer, &dst);
            return;
        }
        // A mirrored rectangle (negative scale) flips the image too.
        bool fx = q.flipX != (c[1].x < c[0].x), fy = q.flipY != (c[3].y < c[0].y);
        float tw = static_cast<float>(texture->width()), th = static_cast<float>(texture->height());
        // uv runs up from the bottom while texture rows run down, so the top row comes from yMax:
        // in a texture 64 px high, uv.y 0.5 with height 0.25 gives src.y 16 and src.h 16.
        SDL_Rect src{static_cast<int>(std::lround(q.uv.x * tw)), static_cast<int>(std::lround((1 - q.uv.yMax()) * th)),
                     static_cast<int>(std::lround(q.uv.width * tw)), static_cast<int>(std::lround(q.uv.height * th))};
        // A part of the texture that rounds to no pixels has nothing to copy.
        if (src.w <= 0 || src.h <= 0) return;
        SDL_Color mod{toByte(tint.r), toByte(tint.g), toByte(tint.b), toByte(tint.a)};
        bool white = mod.r == 255 && mod.g == 255 && mod.b == 255 && mod.a == 255;
        // White needs no tinting and skips the lookup. For other tints the ready-made copy is used
        // when tintedFor has one, and the mods below do the work when it does not.
        if (SDL_Texture* pre = white ? nullptr : im.tintedFor(*texture, mod)) {
            tex = pre;
        } else {
            // Mods stay on the cached texture after the draw, so they are set for white as well,
            // or the previous tint would show.
            SDL_SetTextureColorMod(tex, mod.r, mod.g, mod.b);
            SDL_SetTextureAlphaMod(tex, mod.a);
        }
        SDL_SetTextureBlendMode(tex, mode);
        // The software renderer's plain copy is a blit; its flipping copy goes through a slower path.
        if (!fx && !fy) {
            SDL_RenderCopyF(im.renderer, tex, &src, &dst);
            return;
        }
        int flip = (fx ? SDL_FLIP_HORIZONTAL : 0) | (fy ? SDL_FLIP_VERTICAL : 0);
        SDL_RenderCopyExF(im.renderer, tex, &src, &dst, 0, nullptr, static_cast<SDL_RendererFlip>(flip));
        return;
    }
    // Quads at an angle are drawn as triangles: the tint goes into the vertex colours and a flip
    // is made by swapping texture coordinates.
    float u0 = q.uv.x, u1 = q.uv.xMax(), v0 = 1 - q.uv.y, v1 = 1 - q.uv.yMax();  // SDL's v runs down
    if (q.flipX) std::swap(u0, u1);
    if (q.flipY) std::swap(v0, v1);
    SDL_Color col{toByte(tint.r), toByte(tint.g), toByte(tint.b), toByte(tint.a)};
    SDL_Vertex v[4] = {
        {{c[0].x, H - c[0].y}, col, {u0, v0}},
        {{c[1].x, H - c[1].y}, col, {u1, v0}},
        {{c[2].x, H - c[2].y}, col, {u1, v1}},
        {{c[3].x, H - c[3].y}, col, {u0, v1}},
    };
    // Two triangles that share the diagonal from c[0] to c[2].
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    // SDL_RenderGeometry takes its blend mode from the texture, or from the renderer's draw mode
    // when there is no texture.
    if (tex) SDL_SetTextureBlendMode(tex, mode);
    else SDL_SetRenderDrawBlendMode(im.renderer, mode);
    SDL_RenderGeometry(im.renderer, tex, v, 4, indices, 6);
}

void SdlRenderBackend::drawText(const TextStyle& style, Rect r, std::string_view utf8) {
    Impl& im = *impl_;
    if (utf8.empty()) return;
    // A wrap width of 0 turns wrapping off in layout.
    TextLayout lay = im.layout(style, utf8, style.wrap ? r.width : 0);
    if (lay.glyphs.empty()) return;
    // The alignment value is read as a cell of a 3 x 3 grid, row by row from the top left: 5 gives
    // column 2 and row 1, right-aligned and vertically centred.
    int col = static_cast<int>(style.alignment) % 3, row = static_cast<int>(style.alignment) / 3;
    float total = lay.lineHeight * static_cast<float>(lay.lineWidths.size());
    SDL_FRect box = im.toSdl(r);
    // Text taller than its box is not cut here: centred, a total of 60 in a box of 40 starts 10 px
    // above it.
    float top = box.y + (row == 0 ? 0 : row == 1 ? (box.h - total) / 2 : box.h - total);
    for (const PlacedGlyph& g : lay.glyphs) {
        float lw = lay.lineWidths[static_cast<size_t>(g.line)];
        float left = box.x + (col == 0 ? 0 : col == 1 ? (box.w - lw) / 2 : box.w - lw);
        int x = static_cast<int>(std::lround(left + g.x));
        // The difference in ascent puts a fallback glyph on the primary font's baseline: with
        // ascents 20 and 24 it moves up by 4 px.
        int y = static_cast<int>(std::lround(top + lay.lineHeight * static_cast<float>(g.line))) + (lay.ascent - g.face->ascent);
        if (g.cp == ' ') continue;
        im.drawGlyph(*g.face, *g.glyph, g.cp, x, y, style.color);
    }
}

// Uses the same layout as drawText, so lines break alike when the style and width are the same.
// Empty text still measures one line high, which gives an empty field its height.
Vector2 SdlRenderBackend::measureText(const TextStyle& style, std::string_view utf8, float wrapWidth) {
    TextLayout lay = impl_->layout(style, utf8, wrapWidth);
    float widest = 0;
    for (float w : lay.lineWidths) widest = std::max(widest, w);
    return {widest, lay.lineHeight * static_cast<float>(std::max<size_t>(lay.lineWidths.size(), 1))};
}

void SdlRenderBackend::pushClip(Rect r) {
    Impl& im = *impl_;
    SDL_FRect f = im.toSdl(r);
    SDL_Rect rect{static_cast<int>(std::floor(f.x)), static_cast<int>(std::floor(f.y)), static_cast<int>(std::ceil(f.w)),
                  static_cast<int>(std::ceil(f.h))};
    if (!im.clips.empty()) {
        SDL_Rect both;
        // Without any overlap an empty rectangle is still pushed, so that the matching popClip
        // removes this entry and not an outer one.
        if (!SDL_IntersectRect(&rect, &im.clips.back(), &both)) both = {rect.x, rect.y, 0, 0};
        rect = both;
    }
    im.clips.push_back(rect);
    im.applyClip();
}

void SdlRenderBackend::popClip() {
    Impl& im = *impl_;
    // The stack may already be empty, because drawFrame and beginCamera clear it; the pop then
    // just leaves clipping off.
    if (!im.clips.empty()) im.clips.pop_back();
    im.applyClip();
}

}  // namespace engine::sdl
