// Loading word files through the resource manager: batches of lines three frame ends apart, the
// queue in order, missing and late files, the guards of startLoad, and the files' line rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "script_test_support.h"
#include "support/engine_fixture.h"
#include "word_loader_fixture.h"

namespace {

using TamloFramework::Utility::WordFilter;
using tamlo::test::Logs;

// Serves word files from a temporary folder through a resource manager with a recording loader, so
// tests can check both the words that arrive and the requests, copies and unloads behind them. The
// loading state is shared by the filters, so WordFilter is disposed of before and after each test.
// The files object is released before the engine is torn down, since its manager sits on an engine
// object.
class WordLoadTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WordFilter::Dispose();
        folder_ = tamlo::test::scriptTempDir();
        files = std::make_unique<tamlo::test::WordFiles>(folder_, make("Managers"));
    }
    void TearDown() override {
        WordFilter::Dispose();
        files.reset();
        EngineFixture::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Steps frames of dt until done holds; false when it did not within maxFrames.
    bool stepUntil(const std::function<bool()>& done, int maxFrames, double dt = 1.0 / 60.0) {
        // The condition is checked before each step, so one that already holds costs no frame. A
        // larger dt lets waits measured in seconds pass in fewer frames.
        for (int i = 0; i < maxFrames && !done(); ++i) step(dt);
        return done();
    }
    int requestsOf(const std::string& path) const {
        return static_cast<int>(std::count(files->loader->requests.begin(), files->loader->requests.end(), path));
    }

    std::unique_ptr<tamlo::test::WordFiles> files;

private:
    std::filesystem::path folder_;
};

std::string word(int i) {
    char buf[16];
    // Padding makes every word used here five characters long, so none is contained in another and
    // a match for one cannot come from its neighbour.
    std::snprintf(buf, sizeof buf, "w%04d", i);
    return buf;
}

TEST_F(WordLoadTest, LinesArriveInBatchesOf500ThreeFrameEndsApart) {
    std::string text;
    for (int i = 1; i <= 1200; ++i) {
        text += word(i);
        // Odd lines end in CR LF and even ones in LF, so both kinds have to count as one line end
        // for the batch sizes to come out right.
        if (i < 1200) text += i % 2 ? "\r\n" : "\n";  // the last line has no line end
    }
    files->write("words", text);
    WordFilter* f = WordFilter::Instance();
    ASSERT_TRUE(f->loadFile("words"));
    f->startLoad();
    EXPECT_TRUE(f->isLoading());

    std::vector<std::pair<int, size_t>> batches;  // (frame, words so far) at every change
    int doneFrame = -1;
    for (int frame = 0; frame < 60 && doneFrame < 0; ++frame) {
        step();
        // The first entry is made when words appear at all, later ones when the count changes. The
        // 1200 lines thus give 500, 1000 and 1200.
        if (batches.empty() ? f->wordCount() > 0 : f->wordCount() != batches.back().second)
            batches.emplace_back(frame, f->wordCount());
        if (f->wordCount() == 500) {
            EXPECT_TRUE(f->hasFilterStr(word(500)));
            EXPECT_FALSE(f->hasFilterStr(word(501))) << "line 501 belongs to the second batch";
        }
        if (WordFilter::isDone()) doneFrame = frame;
    }
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].second, 500u);
    EXPECT_EQ(batches[1].second, 1000u);
    EXPECT_EQ(batches[2].second, 1200u);
    EXPECT_EQ(batches[1].first - batches[0].first, WordFilter::kFramesBetweenBatches);
    EXPECT_EQ(batches[2].first - batches[1].first, WordFilter::kFramesBetweenBatches);
    // The wait also follows the last, partly filled batch, so the load is reported as done three
    // frames after its words are in.
    EXPECT_EQ(doneFrame - batches[2].first, WordFilter::kFramesBetweenBatches);
    EXPECT_FALSE(f->isLoading());
    EXPECT_TRUE(f->hasFilterStr(word(1200))) << "the last line without a line end counts";
    // The five characters of the word each become a "*", and the letters around it stay.
    EXPECT_EQ(f->filterStr("x" + word(1001) + "y", false), "x*****y");

    // Asked once, as "Data/Txt/<name>"; the copy went back and the last one unloaded the bundle.
    EXPECT_EQ(requestsOf("Data/Txt/words"), 1);
    EXPECT_EQ(files->manager->liveCopyCount(), 0u);
    EXPECT_EQ(files->manager->recordCount(), 0u);
    const auto& unloads = files->loader->unloads;
    EXPECT_NE(std::find(unloads.begin(), unloads.end(), std::make_tuple(std::string("Data/Txt/words"), std::string("words"), true)),
              unloads.end());
}

TEST_F(WordLoadTest, QueueLoadsInOrderAndAMissingFileIsSkipped) {
    files->write("a", "alpha\n");
    files->write("c", "gamma");
    Logs logs;
    WordFilter* f = WordFilter::Instance();
    for (const char* name : {"a", "missing", "c"}) EXPECT_TRUE(f->loadFile(name));
    f->startLoad();
    // The missing one is waited for before the queue goes on.
    EXPECT_TRUE(stepUntil([&] { return requestsOf("Data/Txt/missing") == 1; }, 60, 0.5));
    // The condition never holds, so this always runs 20 frames of 0.5, that is 10 seconds. The
    // file after the missing one must not be asked for in that time.
    stepUntil([] { return false; }, 20, 0.5);
    EXPECT_EQ(requestsOf("Data/Txt/c"), 0);
    ASSERT_TRUE(stepUntil([] { return WordFilter::isDone(); }, 60, 0.5));

    EXPECT_EQ(logs.count(engine::LogLevel::Error, "Data/Txt/missing"), 1);
    EXPECT_TRUE(f->hasFilterStr("alpha"));
    EXPECT_TRUE(f->hasFilterStr("gamma"));
    // The missing file counts as dealt with too; otherwise the queue could not reach its end.
    EXPECT_EQ(WordFilter::loadedCount(), 3);
    std::vector<std::string> order;
    // The loader records other requests as well, so the list is cut down to the word files before
    // the order is compared.
    for (const std::string& r : files->loader->requests)
        if (r.rfind("Data/Txt/", 0) == 0) order.push_back(r);
    EXPECT_EQ(order, (std::vector<std::string>{"Data/Txt/a", "Data/Txt/missing", "Data/Txt/c"}));

    // Done: nothing more is queued or loaded.
    EXPECT_FALSE(f->loadFile("a"));
    f->startLoad();
    stepFrames(5);
    EXPECT_EQ(requestsOf("Data/Txt/a"), 1);
}

TEST_F(WordLoadTest, AnAnswerAfterTheFileWasGivenUpIsReleasedAndIgnored) {
    files->write("slow", "slowword\n");
    files->write("next", "nextword\n");
    // The loader holds back its answer for this file until releaseHeld, so the queue gives up on
    // it and goes on to "next".
    files->loader->held.insert("slow");
    WordFilter* f = WordFilter::Instance();
    f->loadFile("slow");
    f->loadFile("next");
    f->startLoad();
    ASSERT_TRUE(stepUntil([] { return WordFilter::isDone(); }, 100, 0.5));
    EXPECT_TRUE(f->hasFilterStr("nextword"));

    // Delivers the answer after the whole queue is done. Its words must not be added, but its copy
    // still has to be returned.
    files->loader->releaseHeld();
    EXPECT_FALSE(f->hasFilterStr("slowword"));
    EXPECT_EQ(files->manager->liveCopyCount(), 0u) << "the late copy goes back";
    EXPECT_EQ(files->manager->recordCount(), 0u);
}

TEST_F(WordLoadTest, StartLoadNeedsAQueueAndRunsOnce) {
    Logs logs;
    WordFilter* f = WordFilter::Instance();
    f->startLoad();
    EXPECT_FALSE(f->isLoading());
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "no word file queued"), 1);
    stepFrames(3);
    // The two counts are equal when no recorded request starts with "Data/", so the refused start
    // asked for no word file.
    EXPECT_EQ(files->loader->requests.size(), std::count_if(files->loader->requests.begin(), files->loader->requests.end(),
                                                           [](const std::string& r) { return r.rfind("Data/", 0) != 0; }));

    files->write("a", "ab\n");
    f->loadFile("a");
    f->startLoad();
    f->startLoad();
    WordFilter other;
    other.startLoad();
    // One warning for the second call on f and one for the other filter: a running load blocks
    // every filter, not just the one it belongs to.
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "already running"), 2);
    ASSERT_TRUE(stepUntil([] { return WordFilter::isDone(); }, 30));
    EXPECT_EQ(requestsOf("Data/Txt/a"), 1);
    EXPECT_TRUE(f->hasFilterStr("ab"));
    EXPECT_FALSE(other.hasFilterStr("ab")) << "the words go into the filter that loads";

    // A new filter starts the loading state afresh.
    WordFilter again;
    EXPECT_TRUE(again.loadFile("a"));
}

TEST_F(WordLoadTest, LineRulesOfAWordFile) {
    // A byte order mark, a leading line end, runs of CR and LF, lines of only "." or "*", and a
    // last line without a line end.
    files->write("list", "\xEF\xBB\xBF" "first\r\r\n\n.\n*\nA.b*C\rlast");
    WordFilter* f = WordFilter::Instance();
    f->loadFile("list");
    f->startLoad();
    ASSERT_TRUE(stepUntil([] { return WordFilter::isDone(); }, 30));
    // The three are "first", "A.b*C" and "last". The lines holding just "." or "*" have nothing
    // left once those characters are dropped, and runs of line ends add no empty words.
    EXPECT_EQ(f->wordCount(), 3u);
    EXPECT_TRUE(f->hasFilterStr("first"));
    // "A.b*C" is kept as "abc", without the "." and "*" and in lower case, so it is found inside
    // this text.
    EXPECT_TRUE(f->hasFilterStr("xabcx"));
    EXPECT_TRUE(f->hasFilterStr("last"));
    // An empty word would end at the root of the word tree, and then every text would count as a
    // match.
    EXPECT_FALSE(f->hasFilterStr("xyz")) << "no empty word marks the root";
}

TEST_F(WordLoadTest, AFilterGoneDuringItsLoadLeavesNothingBehind) {
    files->write("a", "ab\n");
    auto f = std::make_unique<WordFilter>();
    f->loadFile("a");
    f->startLoad();
    // One frame gets the load under way, so the filter is destroyed in the middle of it.
    step();
    f.reset();
    stepFrames(10);
    EXPECT_EQ(files->manager->liveCopyCount(), 0u);
    EXPECT_FALSE(WordFilter::isDone());
    // The load it ran no longer holds the queue.
    WordFilter::Instance()->startLoad();
    // Nothing is queued again here: "a" was not finished, so it is still waiting and its words now
    // go into the shared filter.
    ASSERT_TRUE(stepUntil([] { return WordFilter::isDone(); }, 30));
    EXPECT_TRUE(WordFilter::Instance()->hasFilterStr("ab"));
}

}  // namespace
