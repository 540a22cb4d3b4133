// The word filter as scripts reach it: its table, the load through the resource manager, matching.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "word_loader_fixture.h"

namespace {

using TamloFramework::Utility::WordFilter;

class WordScriptTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        WordFilter::Dispose();
        host->InitStart();
        files = std::make_unique<tamlo::test::WordFiles>(package_ / "bundles", make("Managers"));
    }
    void TearDown() override {
        WordFilter::Dispose();
        files.reset();
        HostFixture::TearDown();
    }
    std::unique_ptr<tamlo::test::WordFiles> files;
};

TEST_F(WordScriptTest, LoadAndMaskFromScripts) {
    files->write("chat", "Ab\nbc\n");
    EXPECT_EQ(eval(R"lua(
        local F = TamloFramework.Utility.WordFilter
        local queued = F.Instance:loadFile("chat")
        F.Instance:startLoad()
        return tostring(queued)
    )lua").toString(), "true");
    stepFrames(10);
    EXPECT_EQ(eval(R"lua(
        local F = TamloFramework.Utility.WordFilter
        local f = F.Instance
        return table.concat({tostring(f:hasFilterStr("xAB")), tostring(f:hasFilterStr("a c")),
                             f:filterStr("a-b c", false), f:filterStr("a-b", true), f:filterStr("xbcab", false)}, ",")
    )lua").toString(), "true,false,**c,a-b,x****");
    // Loading is over; a filter made by a script starts the loading state afresh, with no words.
    EXPECT_EQ(eval(R"lua(
        local F = TamloFramework.Utility.WordFilter
        local before = F.Instance:loadFile("more")
        local g = F.new()
        return table.concat({tostring(before), tostring(F.Instance:loadFile("more")),
                             tostring(g:hasFilterStr("ab")), g:filterStr("a, b", false)}, ",")
    )lua").toString(), "false,true,false,a, b");
}

}  // namespace
