// Command line of tamlo-server.
#include "server_args.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tamlo::server {

namespace {

// The whole text must be the number: "80x", " 1", "" and "+1" are refused.
template <class T>
std::optional<T> wholeNumber(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no plus sign; for an unsigned T it refuses a minus sign
    // too. A number too large for T comes back as an error in ec, not as a wrapped value.
    auto [at, ec] = std::from_chars(text.data(), end, value);
    // at is where parsing stopped: "80x" yields 80 without an error but leaves at on the x, so
    // only the comparison with end refuses it.
    if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
    return value;
}

// Splits the value into host and port, checks both, and writes to options only at the end, so a
// refused value leaves the host and port as they were. The host is only checked for being present;
// whether it is a usable address is not decided here.
bool parseListen(const std::string& value, DemoServerOptions& options, std::string& error) {
    std::string host, port;
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find(']');
        // The size test must come before value[close + 1] is read. "[::1]" has size 5 and its
        // bracket at 4, so it fails there; "[::1]80" fails on the missing colon.
        if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
            error = "--listen " + value + ": an IPv6 address is written [ADDRESS]:PORT, for example [::1]:0";
            return false;
        }
        // For "[::1]:0" close is 4: the host is the 3 characters from index 1, "::1", and the port
        // starts at index 6, "0". With nothing after the colon the port is empty and the number
        // check below refuses it.
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos) {
            error = "--listen " + value + ": expected HOST:PORT, for example 127.0.0.1:0";
            return false;
        }
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        // Splitting at the last colon turns "::1:80" into host "::1" and port "80", but the same
        // text could be an address with no port. A colon left in the host is therefore refused and
        // brackets are required.
        if (host.find(':') != std::string::npos) {
            error = "--listen " + value + ": an IPv6 address is written [ADDRESS]:PORT, for example [::1]:0";
            return false;
        }
    }
    // Reached by ":80" and by "[]:80".
    if (host.empty()) {
        error = "--listen " + value + ": the host is missing";
        return false;
    }
    // Parsed wider than the 16-bit port so that the range test sees the real number. Without that
    // test the cast below would turn 65536 into 0, which asks for a free port.
    auto n = wholeNumber<uint32_t>(port);
    if (!n || *n > 65535) {
        error = "--listen " + value + ": the port must be a whole number from 0 to 65535";
        return false;
    }
    options.host = host;
    options.port = static_cast<uint16_t>(*n);
    return true;
}

}  // namespace

// Walks the arguments once from left to right and returns at the first problem or help request, so
// "--help --bogus" gives Help while "--bogus --help" gives Error. Options handled before an error
// stay written in options, so the caller should use them only on Run. A repeated option overwrites
// the earlier value.
ArgsResult parseServerArgs(const std::vector<std::string>& args, DemoServerOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tells whether n more arguments follow the option at i. It reads i by reference, so it
        // has to be called before i is advanced. With two arguments and --tls at index 0, value(2)
        // tests 2 < 2 and fails.
        auto value = [&](size_t n) -> bool {
            if (i + n < args.size()) return true;
            error = "missing value for " + a;
            return false;
        };
        if (a == "--help" || a == "-h") return ArgsResult::Help;
        if (a == "--listen") {
            // The order of the || matters: args[++i] is read only once value(1) has shown that it
            // exists.
            if (!value(1) || !parseListen(args[++i], options, error)) return ArgsResult::Error;
        } else if (a == "--tls") {
            if (!value(2)) return ArgsResult::Error;
            // Certificate first, then key, in two separate statements. i ends on the key, and the
            // loop's own ++i moves to the next option.
            options.certFile = args[++i];
            options.keyFile = args[++i];
        } else if (a == "--drop-rate") {
            if (!value(1)) return ArgsResult::Error;
            const std::string& v = args[++i];
            auto r = wholeNumber<double>(v);
            // from_chars accepts "nan" and "inf" for a double. NaN compares false against both
            // bounds, so without isfinite it would pass as a rate. Both 0 and 1 are allowed.
            if (!r || !std::isfinite(*r) || *r < 0 || *r > 1) {
                error = "--drop-rate " + v + ": expected a number from 0 to 1";
                return ArgsResult::Error;
            }
            options.dropRate = *r;
        } else if (a == "--seed") {
            if (!value(1)) return ArgsResult::Error;
            const std::string& v = args[++i];
            auto n = wholeNumber<uint32_t>(v);
            // No separate range test is needed, as uint32_t is the range: "4294967296" and "-1"
            // both fail to parse.
            if (!n) {
                error = "--seed " + v + ": expected a whole number from 0 to 4294967295";
                return ArgsResult::Error;
            }
            options.seed = *n;
        } else if (a == "--map" || a == "--words") {
            // The two options differ only in the string they fill. The path is stored as given;
            // the file is not opened here.
            if (!value(1)) return ArgsResult::Error;
            (a == "--map" ? options.mapFile : options.wordFile) = args[++i];
        } else if (a == "--quiet") {
            options.logCalls = false;
        } else {
            // Plain arguments without dashes end here too, since there are no positional ones.
            error = "unknown option " + a;
            return ArgsResult::Error;
        }
    }
    // Tested after the loop so that --words may come before --map. An empty file name counts as
    // not given, so --map "" with --words is refused as well.
    if (!options.wordFile.empty() && options.mapFile.empty()) {
        error = "--words needs --map: the word list belongs to the game world";
        return ArgsResult::Error;
    }
    return ArgsResult::Run;
}

// Returns a string literal, which lives as long as the program and must not be freed. The ranges
// for --listen, --drop-rate and --seed are checked in the parser above and written out again here
// by hand, so change both together.
const char* serverHelp() {
    return "usage: tamlo-server [--listen HOST:PORT] [--tls CERT KEY] [--drop-rate R] [--seed N] [--quiet]\n"
           "                    [--map FILE [--words FILE]]\n"
           "  --listen HOST:PORT  address to listen on (default 127.0.0.1:0; port 0 picks a free one);\n"
           "                      an IPv6 address in brackets: [::1]:0\n"
           "  --tls CERT KEY      serve wss with this PEM certificate chain and private key\n"
           "  --drop-rate R       close the connection instead of answering a call with chance R (0 to 1)\n"
           "  --seed N            seed of the drop decisions (0 to 4294967295, default 1)\n"
           "  --quiet             do not log connections and calls\n"
           "  --map FILE          the sample game's world on this map data file (the client's own, e.g.\n"
           "                      content/sample/res/Data/Scene_1/Scene_1.bytes); without it 200-204 refuse\n"
           "  --words FILE        forbidden words for chat, one a line, as the client's word filter reads them\n"
           "Prints \"listening on HOST:PORT\" once it accepts connections; stops on SIGINT or SIGTERM.\n"
           "\n"
           "Operations, by call identity: arguments -> answer. Arguments follow the call head in the\n"
           "stream encoding (int = int32, string = size + UTF-8 bytes); a call with message id 0 gets\n"
           "no reply. Arguments out of range are answered with an exception (code 20002).\n"
           "  1    keep-alive: none -> OK, no values\n"
           "  100  echo: any bytes -> OK with the same bytes\n"
           "  101  pushes: int command, int count (0 to 10000), string text, count x text length at most\n"
           "       8388608 bytes -> OK, then count MQ pushes of command, each: string text, int index\n"
           "  102  exception: string method, int code -> exception record (method, code)\n"
           "  103  delay: int ms -> OK with int ms, sent after ms milliseconds\n"
           "  104  close: none -> the server closes the connection without answering\n"
           "  105  bytes: int n (0 to 1000000) -> OK with a byte sequence of n bytes, byte i = i % 251;\n"
           "       above 1024 bytes the reply travels in a gzip frame\n"
           "  106  status: byte s -> a reply with dispatch status s and no values\n"
           "  107  oversized frame: none -> a frame head declaring 2000000 body bytes (a client must close)\n"
           "\n"
           "The sample game (with --map). Its state is in memory only: players, their cells and chat are\n"
           "gone when the server stops; a player leaves the world when its connection closes. Cells are\n"
           "the map's x,y as tamlo-map prints them. Calls other than 200 before a login are refused.\n"
           "  200  login: string name (1 to 32 bytes) -> OK with int player id, int x, int y (the first\n"
           "       free walkable cell); then pushes 403 to the caller and 400 to the other players\n"
           "  201  world state: none -> OK with int count, count x (int id, string name, int x, int y)\n"
           "  202  move order: int x, int y -> OK with int result (0 accepted, 1 goal not walkable, 2 no\n"
           "       path), checked with the client's path finder on the same map; accepted, the player\n"
           "       stands on the goal and every player gets push 401\n"
           "  203  chat: string text (at most 512 bytes) -> OK with string filtered text (listed words\n"
           "       masked with *); every player gets push 402\n"
           "  204  attack: int target (another player's id, or 0 for the practice target on 8,3) -> OK with\n"
           "       int result (0 hit, 1 out of range: more than 10 cells from the attacker's cell, counted\n"
           "       in steps between neighbouring cells, walls aside); a hit sends push 405 to every\n"
           "       player. A unit's cell is the goal of its last accepted move. The caller's own id or an\n"
           "       id of no player in the world is refused with an exception\n"
           "Pushes (MQ command: values):\n"
           "  400 player joined: int id, string name, int x, int y\n"
           "  401 unit moved: int id, int n, n x (int x, int y), the path from start to goal\n"
           "  402 chat: int id, string name, string filtered text\n"
           "  403 server clock: long milliseconds since 1970-01-01 UTC\n"
           "  404 player left: int id\n"
           "  405 attack: int attacker id, int target id (0 the practice target); clients show the arrow\n"
           "      from the attacker's unit and the hit on the target\n"
           "  any other identity -> status 4 (operation does not exist)\n";
}

}  // namespace tamlo::server
