// Reads outside bytes as token.json: a damaged file leaves nobody logged in
// or a token whose file line reads back to the same token.

#include "installer/backend/account/TokenStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace velk::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char pattern[] = "/tmp/velk-token-fuzz-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        return std::string(folder != nullptr ? folder : "/tmp") + "/token.json";
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    TokenStore store(path, [] { return std::string("http://127.0.0.1:9"); });
    store.now = [] { return int64_t(0); };
    if (!store.load().empty())
    {
        if (!store.snapshot().access.empty())
            std::abort(); // a refused file leaves the store empty
        return 0;
    }
    const auto line = tokenLine(store.snapshot());
    const auto again = parseBounded(line);
    if (!again)
        std::abort();
    JwtToken reread;
    mergeToken(reread, *again);
    if (tokenLine(reread) != line)
        std::abort();
    return 0;
}
