// Word filter: the fast matcher against the plain per-position trie walk, filterStr and
// hasFilterStr, with 10,000 words over 1 MB of chat lines (ordinary and clean), over a list whose
// words share a long prefix that the text keeps repeating, and over the near-match run a^350000
// with the word a^49 b. Each case first checks that both give identical answers.
#include "framework/text/word_filter.h"
#include "platform/engine/log/log.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using TamloFramework::Utility::WordFilter;

namespace {

constexpr size_t kWords = 10000;
constexpr size_t kTextBytes = 1 << 20;

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Chinese from a common block of 2,000 characters, so that text and words share most of it.
std::string hanzi(std::mt19937& rng) { return utf8(0x4E00 + rng() % 2000); }
std::string letters(std::mt19937& rng, int min, int max) {
    std::string s;
    for (int n = min + static_cast<int>(rng() % (max - min + 1)); n > 0; --n) s += static_cast<char>('a' + rng() % 26);
    return s;
}

std::vector<std::string> chatWords(std::mt19937& rng) {
    std::vector<std::string> words;
    while (words.size() < kWords) {
        if (rng() % 10 < 7) {
            std::string w;
            for (int n = 2 + static_cast<int>(rng() % 3); n > 0; --n) w += hanzi(rng);
            words.push_back(w);
        } else {
            words.push_back(letters(rng, 3, 7));
        }
    }
    return words;
}

// A chat line: Chinese, English words, spaces, punctuation, now and then an emoji or a word of
// the list (one line in ten).
std::string chatLine(std::mt19937& rng, const std::vector<std::string>& words) {
    std::string line;
    const int tokens = 8 + static_cast<int>(rng() % 30);
    const char* punct[] = {" ", " ", ",", ".", "!", "?", "~", "-", "\xEF\xBC\x8C", "\xE3\x80\x82"};
    for (int t = 0; t < tokens; ++t) {
        const unsigned r = rng() % 100;
        if (r < 55) {
            line += hanzi(rng);
        } else if (r < 75) {
            std::string w = letters(rng, 1, 8);
            if (rng() % 4 == 0) w[0] = static_cast<char>(w[0] - 32);
            line += w;
        } else if (r < 97) {
            line += punct[rng() % 10];
        } else {
            line += utf8(0x1F600 + rng() % 40);
        }
    }
    if (rng() % 10 == 0) line.insert(line.size() / 2, words[rng() % words.size()]);
    return line;
}

struct Case {
    std::unique_ptr<WordFilter> filter = std::make_unique<WordFilter>();
    std::vector<std::string> lines;
    size_t bytes = 0;
    std::string mismatch;  // empty when fast and plain agree everywhere
};

void checkSame(Case& c) {
    size_t hits = 0;
    for (const std::string& line : c.lines) {
        const bool has = c.filter->hasFilterStr(line);
        if (has != c.filter->hasFilterStrPlain(line)) c.mismatch = "hasFilterStr differs";
        if (c.filter->filterStr(line, false) != c.filter->filterStrPlain(line, false)) c.mismatch = "filterStr differs";
        if (c.filter->filterStr(line, true) != c.filter->filterStrPlain(line, true)) c.mismatch = "filterStr (trim) differs";
        hits += has;
        c.bytes += line.size();
    }
    (void)hits;
}

enum Kind { kOrdinary, kClean, kSharedPrefix, kAdversarial };

const Case& scenario(Kind kind) {
    static std::map<Kind, std::unique_ptr<Case>> cache;
    auto& slot = cache[kind];
    if (slot) return *slot;
    engine::Log::setConsoleOutput(false);
    slot = std::make_unique<Case>();
    Case& c = *slot;
    std::mt19937 rng(7);
    if (kind == kOrdinary || kind == kClean) {
        const std::vector<std::string> words = chatWords(rng);
        c.filter->loadRegex(words);
        for (size_t total = 0; total < kTextBytes;) {
            std::string line = chatLine(rng, words);
            if (kind == kClean && c.filter->hasFilterStrPlain(line)) continue;
            total += line.size();
            c.lines.push_back(std::move(line));
        }
    } else if (kind == kSharedPrefix) {
        // Every word starts with the same 12 characters; the text repeats them with other endings.
        const std::string prefix = "xxxxxxxxxxxx";
        std::vector<std::string> words;
        for (size_t i = 0; i < kWords; ++i) words.push_back(prefix + letters(rng, 4, 4));
        c.filter->loadRegex(words);
        for (size_t total = 0; total < kTextBytes;) {
            std::string line;
            for (int k = 0; k < 4; ++k) line += hanzi(rng) + prefix + letters(rng, 4, 4) + " ";
            total += line.size();
            c.lines.push_back(std::move(line));
        }
    } else {
        c.filter->loadRegex({std::string(49, 'a') + "b"});
        c.lines.push_back(std::string(350000, 'a'));
    }
    checkSame(c);
    return c;
}

template <bool Fast>
void BM_filterStr(benchmark::State& state) {
    const Case& c = scenario(static_cast<Kind>(state.range(0)));
    if (!c.mismatch.empty()) {
        state.SkipWithError(c.mismatch.c_str());
        return;
    }
    for (auto _ : state) {
        for (const std::string& line : c.lines) {
            std::string out = Fast ? c.filter->filterStr(line, false) : c.filter->filterStrPlain(line, false);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

template <bool Fast>
void BM_hasFilterStr(benchmark::State& state) {
    const Case& c = scenario(static_cast<Kind>(state.range(0)));
    if (!c.mismatch.empty()) {
        state.SkipWithError(c.mismatch.c_str());
        return;
    }
    for (auto _ : state) {
        for (const std::string& line : c.lines) {
            bool hit = Fast ? c.filter->hasFilterStr(line) : c.filter->hasFilterStrPlain(line);
            benchmark::DoNotOptimize(hit);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgName("case")->Arg(kOrdinary)->Arg(kClean)->Arg(kSharedPrefix)->Arg(kAdversarial)->Unit(benchmark::kMillisecond);
}

}  // namespace

// case: 0 ordinary chat, 1 clean chat, 2 shared-prefix list, 3 a^49 b over a^350000.
BENCHMARK(BM_filterStr<true>)->Name("filterStr/fast")->Apply(cases);
BENCHMARK(BM_filterStr<false>)->Name("filterStr/plain")->Apply(cases);
BENCHMARK(BM_hasFilterStr<true>)->Name("hasFilterStr/fast")->Apply(cases);
BENCHMARK(BM_hasFilterStr<false>)->Name("hasFilterStr/plain")->Apply(cases);

BENCHMARK_MAIN();
