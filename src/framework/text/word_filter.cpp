/*
 * Keeps a list of forbidden words and finds or masks them in text. Words arrive through loadRegex
 * or from queued files, which loadRoutine requests one after another and parseBatch cuts into
 * lines, spread over several frames. Both ways end in regexLine, which normalises a word, adds it
 * to the trie _wordMap and to words_, and marks the fast matcher stale; the next fast query
 * rebuilds it. The Plain variants walk the trie directly. Queue files with loadFile before
 * startLoad, as an empty queue loads nothing.
 */
#include "framework/text/word_filter.h"

#include <algorithm>

#include "framework/core/routine_manager.h"
#include "framework/resources/resource_manager.h"
#include "framework/text/match/plain_matcher.h"
#include "framework/text/match/utf16_text.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"

namespace TamloFramework::Utility {

using engine::Log;

namespace {

const Text::StripSet& hasStrip() {
    static const Text::StripSet set(WordFilter::kHasStripChars);
    return set;
}

const Text::StripSet& filterStrip() {
    static const Text::StripSet set(WordFilter::kFilterStripChars);
    return set;
}

// The text as matched: decoded, stripped when a set is given, and its lower-cased copy.
void prepare(const std::string& origin, const Text::StripSet* strip, std::u16string& text, std::u16string& lowered) {
    text = Text::fromUtf8(origin);
    Text::stripAndLower(text, strip, lowered);
}

}  // namespace

WordFilter::WordFilter() { _isDone = false; }

WordFilter::~WordFilter() {
    // Leaves no pointer to a destroyed filter behind, but does not touch one that belongs to
    // another instance.
    if (sLoading == this) sLoading = nullptr;
}

WordFilter* WordFilter::Instance() {
    if (!sInstance) sInstance = std::make_unique<WordFilter>();
    return sInstance.get();
}

void WordFilter::Dispose() {
    sInstance.reset();
    _loadFileList.clear();
    _loadedCount = 0;
    _isDone = false;
    sLoading = nullptr;
}

// ---- loading

bool WordFilter::loadFile(const std::string& file) {
    if (_isDone) return false;
    _loadFileList.push_back(file);
    return true;
}

bool WordFilter::isLoading() const { return sLoading == this && loadHandle_.isRunning(); }

void WordFilter::startLoad() {
    if (_isDone) return;
    // sLoading alone does not block: if its routine has stopped, isLoading is false and a new load
    // may begin.
    if (sLoading && sLoading->isLoading()) {
        Log::warning("WordFilter: a load is already running; startLoad ignored");
        return;
    }
    if (_loadFileList.empty()) {
        Log::warning("WordFilter: startLoad with no word file queued; nothing loaded");
        return;
    }
    _loadedCount = 0;
    sLoading = this;
    loadHandle_ = Manager::RoutineManager::instance()->startRoutine(loadRoutine(life_));
    if (!loadHandle_.isRunning() && sLoading == this && !_isDone) sLoading = nullptr;
}

void WordFilter::requestFile(const std::string& name) {
    loadingFileName = std::string(kDataPath) + name;
    arrived_ = false;
    // Each request has its own serial, so an answer to an earlier one is told apart. It is set
    // before InstBytes, in case the answer comes inside that call.
    const uint64_t serial = ++requestSerial_;
    Manager::ResourceManager* rm = Manager::ResourceManager::instance();
    if (!rm) return;
    rm->InstBytes(loadingFileName, name,
                  [this, life = std::weak_ptr<int>(life_), serial](const std::shared_ptr<engine::TextAsset>& asset) {
                      if (!asset) return;
                      // life is tested first: once the filter is gone, && stops there and the
                      // members are not read.
                      const bool wanted = !life.expired() && serial == requestSerial_ && !arrived_;
                      if (wanted) _textSb = Text::fromUtf8(asset->text());
                      // The copy goes back at once, forced: the last one also unloads the bundle.
                      if (Manager::ResourceManager* owner = Manager::ResourceManager::instance())
                          owner->ToDestroy(asset.get(), true);
                      if (wanted) arrived_ = true;
                  });
}

engine::Routine WordFilter::loadRoutine(std::weak_ptr<int> life) {
    // The size is read again each round, so a file queued during the load is still picked up.
    while (_loadedCount < static_cast<int32_t>(_loadFileList.size())) {
        const std::string name = _loadFileList[_loadedCount];
        requestFile(name);
        const double asked = engine::Time::realtimeSinceStartupAsDouble();
        while (!arrived_ && Manager::ResourceManager::instance() &&
               engine::Time::realtimeSinceStartupAsDouble() - asked < kFileWaitSeconds) {
            co_await engine::endOfFrame();
            // The filter may have been destroyed during the wait, so this check comes before
            // members are used again.
            if (life.expired()) co_return;
        }
        if (arrived_) {
            // A byte order mark would otherwise become part of the first word.
            if (!_textSb.empty() && _textSb.front() == u'\uFEFF') _textSb.erase(0, 1);
            _textSb_i = 0;
            while (true) {
                parseBatch();
                for (int f = 0; f < kFramesBetweenBatches; ++f) {
                    co_await engine::endOfFrame();
                    if (life.expired()) co_return;
                }
                if (_textSb_i >= static_cast<int32_t>(_textSb.size())) break;
            }
        } else {
            ++requestSerial_;  // an answer arriving later is released and ignored
            Log::error("WordFilter: the word file " + loadingFileName + " could not be loaded; skipped");
        }
        // A skipped file counts too, so one failure does not keep the load from finishing.
        ++_loadedCount;
    }
    _isDone = true;
    _textSb.clear();
    _textSb.shrink_to_fit();
    _textSb_i = 0;
    if (sLoading == this) sLoading = nullptr;
}

void WordFilter::parseBatch() {
    _textLineCount = 0;
    const size_t n = _textSb.size();
    size_t i = static_cast<size_t>(_textSb_i);
    // A batch ends past a whole run of line ends, so _textSb_i is at the start of a line when the
    // next batch resumes.
    size_t lineStart = i;
    auto lineEnd = [this](size_t k) { return _textSb[k] == 10 || _textSb[k] == 13; };
    while (i < n) {
        if (!lineEnd(i)) {
            ++i;
            continue;
        }
        regexLine(std::u16string_view(_textSb).substr(lineStart, i - lineStart));
        while (i < n && lineEnd(i)) ++i;
        lineStart = i;
        if (++_textLineCount >= MaxLineCount) {
            _textSb_i = static_cast<int32_t>(i);
            return;
        }
    }
    // The last line may lack a line end: in "ab\r\ncd" the loop takes "ab", and "cd" is left for
    // this branch.
    if (lineStart < n) {
        regexLine(std::u16string_view(_textSb).substr(lineStart));
        ++_textLineCount;
    }
    _textSb_i = static_cast<int32_t>(n);
}

// ---- words

std::u16string WordFilter::lineNode(std::u16string_view str) {
    std::u16string word(str);
    // "a.b*" becomes "ab". mask skips starts on "*", so a word beginning with one could never be
    // masked.
    std::erase_if(word, [](char16_t c) { return c == u'.' || c == u'*'; });
    return word;
}

void WordFilter::regexLine(std::u16string_view lineStr) {
    std::u16string word = lineNode(lineStr);
    // An empty word would mark the root and so match every text.
    if (word.empty()) return;
    Text::lowerInPlace(word);
    if (!_wordMap) _wordMap = std::make_unique<WordNode>();
    // "Ab" and "aB" are the same word after lower-casing; stopping at duplicates keeps words_
    // distinct, as build expects.
    if (!_wordMap->add(word)) return;
    words_.push_back(std::move(word));
    // Only marked here, so a long list of words costs one rebuild at the next query and not one
    // per word.
    fastStale_ = true;
}

void WordFilter::regexLine(const std::string& lineStr) { regexLine(Text::fromUtf8(lineStr)); }

void WordFilter::loadRegex(const std::vector<std::string>& regexs) {
    for (const std::string& line : regexs)
        if (!line.empty()) regexLine(line);
}

// ---- matching

const FastMatcher& WordFilter::matcher() {
    if (fastStale_) {
        fast_.build(words_);
        fastStale_ = false;
    }
    return fast_;
}

bool WordFilter::hasFilterStr(const std::string& originStr) {
    if (!_wordMap) return false;
    std::u16string text, lowered;
    prepare(originStr, &hasStrip(), text, lowered);
    return matcher().contains(lowered);
}

std::string WordFilter::filterStr(const std::string& originStr, bool canUseTrim) {
    // Without words the string comes back as it was; otherwise ill-formed UTF-8 turns into U+FFFD
    // on the way.
    if (!_wordMap) return originStr;
    std::u16string text, lowered;
    // Stripped units are not put back, so the result can be shorter than the input when canUseTrim
    // is false.
    prepare(originStr, canUseTrim ? nullptr : &filterStrip(), text, lowered);
    matcher().mask(lowered, text);
    return Text::toUtf8(text);
}

bool WordFilter::hasFilterStrPlain(const std::string& originStr) const {
    if (!_wordMap) return false;
    std::u16string text, lowered;
    prepare(originStr, &hasStrip(), text, lowered);
    // _wordMap is current after each regexLine, so this needs no rebuild and can be const.
    return PlainMatcher::contains(*_wordMap, lowered);
}

std::string WordFilter::filterStrPlain(const std::string& originStr, bool canUseTrim) const {
    if (!_wordMap) return originStr;
    std::u16string text, lowered;
    prepare(originStr, canUseTrim ? nullptr : &filterStrip(), text, lowered);
    PlainMatcher::mask(*_wordMap, lowered, text);
    return Text::toUtf8(text);
}

}  // namespace TamloFramework::Utility
