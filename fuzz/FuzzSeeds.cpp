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

namespace
{
// Folders named in a colon-separated environment variable that exist.
std::vector<std::string> existingFolders(const char* variable)
{
    std::vector<std::string> folders;
    const char* value = std::getenv(variable);
    std::string list = value != nullptr ? value : "";
    std::size_t from = 0;
    while (from <= list.size())
    {
        std::size_t to = list.find(':', from);
        if (to == std::string::npos)
            to = list.size();
        std::string folder = list.substr(from, to - from);
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(folder, ec))
            folders.push_back(folder);
        from = to + 1;
    }
    return folders;
}
} // namespace

// The runner (run-fuzzer.sh) sets VELK_FUZZ_CORPUS, the kept corpus that receives
// new inputs, and VELK_FUZZ_EXTRA_CORPUS, further read-only folders (committed
// seed files, crash reproducers).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Inputs named on the command line (re-running a crash, a merge, a corpus of
    // one's own) are left alone.
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-')
            return 0;
    const std::vector<std::string> kept = existingFolders("VELK_FUZZ_CORPUS");
    const std::vector<std::string> extra = existingFolders("VELK_FUZZ_EXTRA_CORPUS");
    if (!velkFuzzSeeds && kept.empty() && extra.empty())
        return 0;
    std::vector<std::vector<uint8_t>> seeds;
    if (velkFuzzSeeds)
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
    static std::vector<std::string> folders;
    folders = kept.empty() ? std::vector<std::string>{scratchTemplate} : kept;
    folders.push_back(dirTemplate);
    folders.insert(folders.end(), extra.begin(), extra.end());
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (std::string& folder : folders)
        args.push_back(folder.data());
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}
