// Seed inputs, fuzzer-like mutations and hostile markup for the robustness
// tests.
#include "tests/support/reliability_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Tokens a mutation may insert: markup, entity starts, number edges, a NUL
// and the message separator of the channel entry.
const char* const TOKENS[] = {
    "<",
    ">",
    "</",
    "/>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "&",
    "&#",
    "&#x",
    ";",
    "&amp;",
    "&lt;",
    "\"",
    " name=\"",
    "0x",
    "-1",
    "1e999",
    "nan",
    "4294967296",
    "99999999999999999999",
    "<heartbeat/>",
    "<suspend/>",
    "<quit/>",
    "<abort/>",
    "</port_forward>",
    "<port_forward>",
    "<venue>",
    "</venue>",
    "<day_prefs>",
};

// xorshift64*: small, fast and the same everywhere.
class RANDOM {
public:
    // A zero state would stay zero through every shift and xor, giving an endless run of zeros, so
    // seed 0 is replaced by a non-zero constant.
    explicit RANDOM(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // The result lies in 0 to n - 1; an empty range gives 0 instead of a division by zero, and
    // then draws no number.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }

private:
    uint64_t state_;
};

std::string mutate_once(const std::string& in, const std::string& other, RANDOM& r,
                        std::string& how) {
    std::string out = in;
    const size_t at = r.below(out.size() + 1);
    switch (r.below(7)) {
        case 0:
            how = "cut at " + std::to_string(at);
            out.resize(at);
            break;
        case 1:
            how = "byte changed at " + std::to_string(at);
            if (at < out.size()) out[at] = static_cast<char>(r.next());
            break;
        case 2: {
            const char* token = TOKENS[r.below(std::size(TOKENS))];
            how = std::string("token ") + token + " at " + std::to_string(at);
            out.insert(at, token);
            break;
        }
        case 3: {
            const size_t n = r.below(out.size() - at + 1);
            how = "deleted " + std::to_string(n) + " at " + std::to_string(at);
            out.erase(at, n);
            break;
        }
        case 4: {
            const size_t n = r.below(std::min<size_t>(out.size() - at, 200) + 1);
            how = "repeated " + std::to_string(n) + " at " + std::to_string(at);
            const std::string piece = out.substr(at, n);
            for (size_t k = 1 + r.below(8); k > 0; --k) out.insert(at, piece);
            break;
        }
        case 5:
            how = "spliced at " + std::to_string(at);
            out =
                out.substr(0, at) + other.substr(std::min(other.size(), r.below(other.size() + 1)));
            break;
        default:
            how = "bytes inserted at " + std::to_string(at);
            out.insert(at, std::string(1 + r.below(4), static_cast<char>(r.next())));
            break;
    }
    return out;
}

}  // namespace

std::vector<FUZZ_INPUT> read_inputs(const std::string& dir) {
    std::vector<FUZZ_INPUT> inputs;
    std::error_code error;
    // With the error code a directory that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        inputs.push_back({entry.path().string(), bytes});
    }
    // The order matters beyond readable logs: mutate_inputs pairs neighbouring seeds and shares
    // one random sequence among them, so an unsorted directory would change its results.
    std::sort(inputs.begin(), inputs.end(),
              [](const FUZZ_INPUT& a, const FUZZ_INPUT& b) { return a.label < b.label; });
    return inputs;
}

std::vector<FUZZ_INPUT> mutate_inputs(const std::vector<FUZZ_INPUT>& seeds, int per_seed,
                                      uint64_t random_seed) {
    std::vector<FUZZ_INPUT> out;
    // One generator serves all seeds, so changing per_seed or adding a seed also changes the
    // mutations of the seeds after it.
    RANDOM r(random_seed);
    for (size_t i = 0; i < seeds.size(); ++i) {
        // The partner is the next seed, wrapping at the end: of three seeds, the last is spliced
        // with the first. A lone seed is its own partner.
        const std::string& other = seeds[(i + 1) % seeds.size()].bytes;
        for (int k = 0; k < per_seed; ++k) {
            std::string bytes = seeds[i].bytes;
            std::string label = seeds[i].label + " mutated:";
            // One to three edits are stacked, each on the result of the one before, so a position
            // in the label refers to the text as it stood at that step.
            for (size_t rounds = 1 + r.below(3); rounds > 0; --rounds) {
                std::string how;
                bytes = mutate_once(bytes, other, r, how);
                label += " " + how + ";";
            }
            out.push_back({label, bytes});
        }
    }
    return out;
}

// The entry with a NUL passes its length, 17, because construction from a plain literal would stop
// at the NUL and drop the rest.
std::vector<FUZZ_INPUT> hostile_markup() {
    const std::string long_text(5000, 'a');
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    return {
        {"empty", ""},
        {"long text item", "<r>" + long_text + "</r>"},
        {"long tag name", "<" + std::string(300, 'n') + ">x</" + std::string(300, 'n') + ">"},
        {"long unterminated tag", "<r><" + long_text},
        {"long value", "<r><v>" + std::string(300, 'v') + "</v></r>"},
        {"unterminated comment", "<r><!-- " + long_text},
        {"long CDATA", "<r><v><![CDATA[" + long_text + "]]></v></r>"},
        {"unterminated CDATA", "<r><v><![CDATA[ x"},
        {"deep nesting", "<r><x>" + deep},
        {"NUL inside", std::string("<r><v>a\0b</v></r>", 17)},
        {"high bytes", "<r><v>\xff\xfe\x80</v>\xff</r>"},
        {"broken entities", "<r><v>&#;&#x;&#99999999999;&#0;&#x0;&;&am</v></r>"},
        {"only markup", "<<<<>>>>////"},
        {"closing tags only", "</r></v></r>"},
        {"self-closing root", "<r/>"},
        {"many tiny items", std::string(3000, '<') + std::string(3000, '>')},
    };
}

STDERR_SILENCER::STDERR_SILENCER() {
#ifndef __SANITIZE_ADDRESS__
    // Text buffered before the switch still belongs in the real log, so it is flushed first.
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // On failure standard error still points where it did. If the first dup succeeded, saved_fd_
    // stays set and the destructor closes it.
    if (saved_fd_ < 0 || null_fd < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
        if (null_fd >= 0) close(null_fd);
        return;
    }
    close(null_fd);
#endif
}

STDERR_SILENCER::~STDERR_SILENCER() {
    if (saved_fd_ < 0) return;
    // Flushing before the descriptor is restored sends leftover buffered messages to /dev/null
    // rather than into the log.
    std::fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
}
