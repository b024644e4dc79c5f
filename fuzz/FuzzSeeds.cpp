// libFuzzer start-up hook: writes the seeds a target builds in code into a fresh
// corpus folder and adds that folder to the command line, so libFuzzer starts
// from valid inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" __attribute__((weak)) void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (!velkFuzzSeeds)
        return 0;
    // Inputs named on the command line (re-running a crash, a corpus of one's
    // own) are left alone.
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-')
            return 0;
    std::vector<std::vector<uint8_t>> seeds;
    velkFuzzSeeds(&seeds);
    static char dirTemplate[] = "/tmp/velk-fuzz-seeds-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 0;
    for (size_t i = 0; i < seeds.size(); ++i)
    {
        std::string path = std::string(dirTemplate) + "/seed" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "wb"))
        {
            if (!seeds[i].empty())
                std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
    // Corpus folders come after the flags; a writable folder first receives new inputs,
    // so put a scratch folder before the seeds.
    static char scratchTemplate[] = "/tmp/velk-fuzz-corpus-XXXXXX";
    if (mkdtemp(scratchTemplate) == nullptr)
        return 0;
    // The folders are ours alone: remove them when the fuzzer exits.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dirTemplate, ignored);
        std::filesystem::remove_all(scratchTemplate, ignored);
    });
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(scratchTemplate);
    args.push_back(dirTemplate);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}
