// Minimal stand-in for libFuzzer's main: runs LLVMFuzzerTestOneInput on the seed
// inputs a target registers, then on random mutations of them for a time budget.
// Arguments: --seconds=N (default 5), --seed=N, and files or folders of inputs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);
// Optional hook for targets that build seed inputs in code.
extern "C" __attribute__((weak)) void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds);

namespace
{
using Bytes = std::vector<uint8_t>;

void mutate(Bytes& b, std::mt19937_64& rng, const std::vector<Bytes>& corpus)
{
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const int rounds = 1 + int(rng() % 8);
    for (int r = 0; r < rounds; ++r)
    {
        switch (rng() % 9)
        {
            case 0: if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: if (!b.empty()) b[pick(b.size())] = uint8_t(rng()); break;
            case 2: b.insert(b.begin() + long(pick(b.size() + 1)), uint8_t(rng())); break;
            case 3: if (!b.empty()) b.erase(b.begin() + long(pick(b.size()))); break;
            case 4: if (!b.empty()) b.resize(pick(b.size())); break;
            case 5: // interesting 32-bit values
            {
                static const uint32_t vals[] = { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffffeu, 16u, 64u, 65536u };
                if (b.size() >= 4)
                {
                    uint32_t v = vals[rng() % (sizeof(vals) / sizeof(vals[0]))];
                    std::memcpy(&b[pick(b.size() - 3)], &v, 4);
                }
                break;
            }
            case 6: // interesting 64-bit values
            {
                static const uint64_t vals[] = { 0ull, ~0ull, 0x7fffffffffffffffull, 0x8000000000000000ull, 1ull << 40 };
                if (b.size() >= 8)
                {
                    uint64_t v = vals[rng() % (sizeof(vals) / sizeof(vals[0]))];
                    std::memcpy(&b[pick(b.size() - 7)], &v, 8);
                }
                break;
            }
            case 7: // splice with another input
                if (!corpus.empty())
                {
                    const Bytes& o = corpus[pick(corpus.size())];
                    if (!o.empty())
                    {
                        size_t from = pick(o.size()), len = 1 + pick(o.size() - from);
                        b.insert(b.begin() + long(pick(b.size() + 1)), o.begin() + long(from), o.begin() + long(from + len));
                    }
                }
                break;
            default: // duplicate a run
                if (!b.empty() && b.size() < (1u << 20))
                {
                    size_t from = pick(b.size()), len = 1 + pick(std::min<size_t>(b.size() - from, 256));
                    Bytes run(b.begin() + long(from), b.begin() + long(from + len));
                    b.insert(b.begin() + long(pick(b.size() + 1)), run.begin(), run.end());
                }
                break;
        }
    }
}

void addFile(const std::filesystem::path& p, std::vector<Bytes>& corpus)
{
    std::ifstream in(p, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    uint64_t seed = 0x5eed;
    std::vector<Bytes> corpus;
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a.rfind("--seconds=", 0) == 0) seconds = std::stod(a.substr(10));
        else if (a.rfind("--seed=", 0) == 0) seed = std::stoull(a.substr(7));
        else if (std::filesystem::is_directory(a))
        {
            for (auto& e : std::filesystem::directory_iterator(a))
                if (e.is_regular_file()) addFile(e.path(), corpus);
        }
        else if (std::filesystem::is_regular_file(a)) addFile(a, corpus);
    }
    if (velkFuzzSeeds) velkFuzzSeeds(&corpus);
    corpus.push_back({});

    for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        Bytes b = corpus[rng() % corpus.size()];
        mutate(b, rng, corpus);
        LLVMFuzzerTestOneInput(b.data(), b.size());
        ++runs;
        if (runs % 64 == 0 && b.size() < (1u << 16) && rng() % 4 == 0) corpus.push_back(std::move(b));
    }
    std::printf("fuzz: %lu runs over %zu inputs, no crash\n", runs, corpus.size());
    return 0;
}
