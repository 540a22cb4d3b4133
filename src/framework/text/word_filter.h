// The forbidden-word filter for player text (chat lines, names): word lists from asset bundles,
// parsed a batch of lines per frame step into a trie, then tested or masked with "*".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text/match/fast_matcher.h"
#include "framework/text/match/word_node.h"
#include "platform/engine/routine.h"

namespace TamloFramework::Utility {

class WordFilter {
public:
    // Every construction starts the class-wide loading state afresh (`_isDone` false).
    WordFilter();
    ~WordFilter();
    WordFilter(const WordFilter&) = delete;
    WordFilter& operator=(const WordFilter&) = delete;

    // The process-wide filter, made on first use.
    static WordFilter* Instance();
    // Frees the process-wide filter and forgets the queue (application end).
    static void Dispose();

    // Queues a word file; false once loading has finished.
    bool loadFile(const std::string& file);
    // Loads the queued files in order into this filter, from the first one. Does nothing once
    // loading has finished, with an empty queue, or while a load is running.
    void startLoad();

    bool hasFilterStr(const std::string& originStr);
    // The text with every forbidden word masked. Unless canUseTrim, spaces and punctuation are
    // removed first and the stripped text is what comes back, masked or not.
    std::string filterStr(const std::string& originStr, bool canUseTrim);

    // The plain per-position trie walk, answering exactly as the two above: the reference.
    bool hasFilterStrPlain(const std::string& originStr) const;
    std::string filterStrPlain(const std::string& originStr, bool canUseTrim) const;

    // Adds one list line as a word (without "." and "*", lower-cased); empty words are skipped.
    void regexLine(std::u16string_view lineStr);
    void regexLine(const std::string& lineStr);
    void loadRegex(const std::vector<std::string>& regexs);
    static std::u16string lineNode(std::u16string_view str);

    const WordNode* wordMap() const { return _wordMap.get(); }
    size_t wordCount() const { return words_.size(); }
    // This filter runs the class-wide load at the moment.
    bool isLoading() const;

    static bool isDone() { return _isDone; }
    static const std::vector<std::string>& loadFileList() { return _loadFileList; }
    static int32_t loadedCount() { return _loadedCount; }

    // Removed before matching: for hasFilterStr, and for filterStr without canUseTrim.
    static constexpr std::u16string_view kHasStripChars = u" /*-()~!@$z%^&-+,.;~";
    static constexpr std::u16string_view kFilterStripChars = u" /*-()~!@$z%^&-+,.;~\u00B7";
    // Bundle folder of the word files.
    static constexpr std::string_view kDataPath = "Data/Txt/";
    // A file that has not arrived after this long (the bundle or the asset is missing: the
    // resource manager never answers then) is given up, and the queue goes on.
    static constexpr double kFileWaitSeconds = 15.0;
    // Frame ends between two batches.
    static constexpr int kFramesBetweenBatches = 3;

    std::string loadingFileName;
    int32_t MaxLineCount = 500;

private:
    engine::Routine loadRoutine(std::weak_ptr<int> life);
    void requestFile(const std::string& name);
    // One batch: up to MaxLineCount lines from _textSb_i.
    void parseBatch();
    const FastMatcher& matcher();

    std::unique_ptr<WordNode> _wordMap;
    std::u16string _textSb;
    int32_t _textSb_i = 0;
    int32_t _textLineCount = 0;

    // The distinct words, for building the matcher; rebuilt on the first query after a change.
    std::vector<std::u16string> words_;
    FastMatcher fast_;
    bool fastStale_ = false;

    engine::RoutineHandle loadHandle_;
    bool arrived_ = false;
    uint64_t requestSerial_ = 0;  // the one request whose answer is still wanted
    // Routines and resource callbacks hold it weakly: they do nothing once this filter is gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    static inline std::vector<std::string> _loadFileList;
    static inline int32_t _loadedCount = 0;
    static inline bool _isDone = false;
    static inline WordFilter* sLoading = nullptr;  // the filter whose load runs
    static inline std::unique_ptr<WordFilter> sInstance;
};

}  // namespace TamloFramework::Utility
