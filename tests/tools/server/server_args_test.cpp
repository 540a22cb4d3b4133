// tamlo-server's command line: strict numbers with ranges, bracketed IPv6, and its help.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game_world.h"
#include "server_args.h"

using tamlo::server::ArgsResult;
using tamlo::server::DemoServerOptions;
using tamlo::server::parseServerArgs;

// Takes both ends of the port range (0 and 65535) and of the seed range (0 and 4294967295). The
// second parse reuses the same options, so its values must replace those of the first.
TEST(ServerArgs, ValuesInRangeAreTaken) {
    DemoServerOptions o;
    std::string error;
    ASSERT_EQ(parseServerArgs({"--listen", "[::1]:0", "--drop-rate", "0.25", "--seed", "4294967295", "--quiet"}, o, error),
              ArgsResult::Run)
        << error;
    // The brackets only separate the address from the port: "[::1]:0" gives host "::1" and port 0.
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 0);
    EXPECT_DOUBLE_EQ(o.dropRate, 0.25);
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_FALSE(o.logCalls);
    ASSERT_EQ(parseServerArgs({"--listen", "localhost:65535", "--drop-rate", "1", "--seed", "0"}, o, error), ArgsResult::Run);
    EXPECT_EQ(o.host, "localhost");
    EXPECT_EQ(o.port, 65535);
    EXPECT_EQ(o.seed, 0u);
    EXPECT_EQ(parseServerArgs({"--help"}, o, error), ArgsResult::Help);
}

// Each row pairs arguments with the whole error text, so a change of wording in the parser needs
// the same change here.
TEST(ServerArgs, BadValuesAreErrorsThatSayWhatIsExpected) {
    // The rows sit just past a rule: 65536 and 4294967296 are one above the top, "80x" and "0.5x"
    // have a valid start. "nan" needs its own row because every ordered comparison with it is
    // false, so a check for "below 0 or above 1" would let it through.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--listen", "127.0.0.1:80x"}, "--listen 127.0.0.1:80x: the port must be a whole number from 0 to 65535"},
        {{"--listen", "127.0.0.1:65536"}, "--listen 127.0.0.1:65536: the port must be a whole number from 0 to 65535"},
        {{"--listen", "127.0.0.1: 80"}, "--listen 127.0.0.1: 80: the port must be a whole number from 0 to 65535"},
        {{"--listen", "127.0.0.1:"}, "--listen 127.0.0.1:: the port must be a whole number from 0 to 65535"},
        {{"--listen", "127.0.0.1"}, "--listen 127.0.0.1: expected HOST:PORT, for example 127.0.0.1:0"},
        {{"--listen", ":80"}, "--listen :80: the host is missing"},
        {{"--listen", "::1:0"}, "--listen ::1:0: an IPv6 address is written [ADDRESS]:PORT, for example [::1]:0"},
        {{"--listen", "[::1]0"}, "--listen [::1]0: an IPv6 address is written [ADDRESS]:PORT, for example [::1]:0"},
        {{"--drop-rate", "abc"}, "--drop-rate abc: expected a number from 0 to 1"},
        {{"--drop-rate", "2"}, "--drop-rate 2: expected a number from 0 to 1"},
        {{"--drop-rate", "-1"}, "--drop-rate -1: expected a number from 0 to 1"},
        {{"--drop-rate", "nan"}, "--drop-rate nan: expected a number from 0 to 1"},
        {{"--drop-rate", "0.5x"}, "--drop-rate 0.5x: expected a number from 0 to 1"},
        {{"--seed", "xyz"}, "--seed xyz: expected a whole number from 0 to 4294967295"},
        {{"--seed", "-1"}, "--seed -1: expected a whole number from 0 to 4294967295"},
        {{"--seed", "4294967296"}, "--seed 4294967296: expected a whole number from 0 to 4294967295"},
        {{"--seed", "1 2"}, "--seed 1 2: expected a whole number from 0 to 4294967295"},
        {{"--seed"}, "missing value for --seed"},
        {{"--tls", "cert"}, "missing value for --tls"},
        {{"--port", "1"}, "unknown option --port"},
    };
    for (auto& c : cases) {
        // Fresh for each row, so neither an option nor an error text left by an earlier row can
        // make this one pass.
        DemoServerOptions o;
        std::string error;
        EXPECT_EQ(parseServerArgs(c.args, o, error), ArgsResult::Error) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

namespace {
// Runs the built program through the shell and returns its exit code with stdout and stderr
// joined. Use it only with arguments that make the program exit, since reading goes on until its
// output closes. The arguments reach the shell unquoted.
std::pair<int, std::string> runServer(const std::string& args) {
    std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-server " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives a wait status, from which the exit code must be extracted. A failed popen or an
    // end by signal comes back as -1, which no expected code equals.
    int status = p ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
}  // namespace

// Checks the real program's output and exit codes, where the tests above call the parser directly.
// Lines are searched for one by one, so their order in the help is free.
TEST(ServerArgs, HelpListsEveryOperationWithItsLimitsAndBadArgumentsExitWithTwo) {
    auto [code, out] = runServer("--help");
    EXPECT_EQ(code, 0);
    for (const char* line : {"  1    keep-alive", "  100  echo", "  101  pushes: int command, int count (0 to 10000)",
                             "  102  exception", "  103  delay", "  104  close", "  105  bytes: int n (0 to 1000000)",
                             "  106  status", "  107  oversized frame", "[::1]:0", "code 20002",
                             "  204  attack: int target", "  405 attack: int attacker id, int target id"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The limits the help states are the ones the world applies.
    const auto at = tamlo::server::kPracticeTargetCell;
    // Built from the world's constants: with a range of 10 and the target on 8,3 the help must
    // contain "more than 10 cells" and "practice target on 8,3". Changing a constant without the
    // help text fails here.
    for (const std::string& limit : {"more than " + std::to_string(tamlo::server::kAttackRange) + " cells",
                                     "practice target on " + std::to_string(at.x) + "," + std::to_string(at.y)})
        EXPECT_NE(out.find(limit), std::string::npos) << limit;
    auto [badCode, badOut] = runServer("--listen 127.0.0.1:80x");
    EXPECT_EQ(badCode, 2);
    EXPECT_NE(badOut.find("tamlo-server: --listen 127.0.0.1:80x: the port must be"), std::string::npos) << badOut;
}
