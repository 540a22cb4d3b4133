// examples/session.lua run the way its README says, so that the example keeps working.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/server_process.h"

namespace {

struct ConsoleRun {
    int exitCode = -1;
    std::string sessionLines;        // the example's own lines, without their "session: " prefix
    std::vector<std::string> lines;  // the same, one per entry, without the line end
    std::string all;
};

// The client binary with the example and its arguments; --frames only bounds a run gone wrong.
ConsoleRun runExample(const std::string& args) {
    std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo --frames 1800 --script " + TAMLO_SOURCE_DIR +
                      "/examples/session.lua " + args + " 2>&1";
    ConsoleRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return run;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        run.all += s;
        if (s.rfind("session: ", 0) != 0) continue;
        run.sessionLines += s.substr(9);
        run.lines.push_back(s.substr(9, s.size() - 9 - (s.back() == '\n' ? 1 : 0)));
    }
    int status = pclose(p);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(SessionExampleTest, OpensCallsSeesTheServerExceptionReceivesPushesAndExitsCleanly) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    ConsoleRun run = runExample(server.address());
    EXPECT_EQ(run.exitCode, 0) << run.all;
    EXPECT_EQ(run.sessionLines,
              "opening a session to " + server.address() + "\n" +
                  "connected\n"
                  "echo: hello from the example\n"
                  "server exception: 7 not today\n"
                  "push 300: news of the day #0\n"
                  "push 300: news of the day #1\n"
                  "push 300: news of the day #2\n"
                  "done\n")
        << run.all;
    // A clean run says nothing else is wrong.
    EXPECT_EQ(run.all.find("[error]"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("[warning]"), std::string::npos) << run.all;
}

TEST(SessionExampleTest, FailsWithAReasonWhenThereIsNoServerOrNoUsableAddress) {
    // A port nobody listens on any more: the server was there a moment ago.
    ServerProcess gone;
    ASSERT_TRUE(gone.started());
    const std::string closedAddress = gone.address();
    gone.stop();

    struct Case {
        std::string args;
        int exitCode;
        std::string lastLine;
    };
    const Case cases[] = {
        {closedAddress, 1, "cannot connect to " + closedAddress},
        {"no-port-here", 1, "cannot open a session to no-port-here"},
        {"", 2, "usage: tamlo --script examples/session.lua HOST:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("args: '" + c.args + "'");
        ConsoleRun run = runExample(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.all;
        ASSERT_FALSE(run.lines.empty()) << run.all;
        EXPECT_EQ(run.lines.back().rfind(c.lastLine, 0), 0u) << run.all;
    }
}

}  // namespace
