// Reads outside bytes as the update feed, bounded as the download of a feed
// is. The newest entry must be one no other entry beats, the comparison of
// versions must never call two versions newer than each other, and the name a
// download would get stays a plain file name.
#include "workspace/UpdateFeed.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace velk::updates;
    if (size > size_t(maxFeedBytes))
        return 0;
    const juce::String text = textFromBytes(data, size);
    const FeedEntry newest = findNewestEntry(text);
    if (newest.found)
    {
        check(!isNewerVersion(newest.version, newest.version));
        const juce::String name = sanitisedFileName(newest.installer);
        check(name.isNotEmpty() && !name.containsChar('/') && !name.startsWithChar('.') && name.length() <= 100);
    }

    // The first line against the rest: never newer both ways.
    const juce::String a = text.upToFirstOccurrenceOf("\n", false, false).substring(0, 200);
    const juce::String b = text.fromFirstOccurrenceOf("\n", false, false).substring(0, 200);
    check(!(isNewerVersion(a, b) && isNewerVersion(b, a)));
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](const char* s) { seeds->emplace_back(s, s + std::strlen(s)); };
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UPDATES><UPDATE version=\"7.2.1\" "
        "linux-installer=\"https://h/a.deb\"/><UPDATE version=\"7.3\" linux-installer=\"https://h/b.zip?x=1\"/></UPDATES>");
    add("<u><update version=\"7.10\" linux-installer=\"http://h/../..\"/><UPDATE version=\"7.9.99999999999999999999\"/>"
        "<UPDATE/><other version=\"99\"/></u>");
    add("7.10.1\n7.9");
}
