// The bridge end to end: a Lua file run by the script console against the demo server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "support/server_process.h"

namespace {

// Starts a server process, runs the console binary with a Lua session script against its address,
// and compares what the script reports with a fixed transcript. The script's own lines carry a
// prefix and are gathered apart from the rest of the output, which serves only as the failure
// message. The comparison is exact, so the order and number of events matter as much as their
// values.
TEST(BridgeConsoleTest, ScriptFileOpensCallsReceivesPushesSeesTheCloseAndTheTimeOut) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    // popen captures only standard output, so 2>&1 brings the child's error output into the
    // failure message too.
    std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo --frames 1800 --script " +
                      TAMLO_SOURCE_DIR + "/tests/framework/net/scripts/bridge_session.lua " + server.address() +
                      " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string bridge, all;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        all += s;
        // The prefix is eight characters long, so "bridge: echo 5\n" is kept as "echo 5\n", with
        // its line end. A line without it goes to `all` only.
        if (s.rfind("bridge: ", 0) == 0) bridge += s.substr(8);
    }
    // pclose waits for the child and returns a wait status, not an exit code. WEXITSTATUS has
    // meaning only after WIFEXITED, so a child killed by a signal fails here.
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    EXPECT_EQ(bridge,
              "open true\n"
              "event 2 1 0 []\n"
              "event 2 1 0 []\n"
              "again true\n"
              "echo 200 true -1234 42 -3 1.5 -2.25 hello 1700000000\n"
              "echo busy 7 300 0\n"
              "exception 7 busy\n"
              "push 300 news 0\n"
              "push 300 news 1\n"
              "pushes 2\n"
              "event 2 2 0 []\n"
              "record true\n"
              "open true\n"
              "event 2 1 0 []\n"
              "echo 5\n"
              "destroyed 0 true\n"
              "timeout 10002 Exception\n")
        << all;
}

}  // namespace
