#include "workspace/UpdateFeed.h"

#include "core/PropertiesXml.h"
#include "core/Utf8Text.h"
#include "core/files/File.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::updates
{
namespace
{
// The decimal number at the start of the text (0 without a digit), saturated.
long long leadingNumber(const juce::String& text)
{
    long long value = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty() && juce::CharacterFunctions::isDigit(*p); ++p)
    {
        const int digit = int(*p - '0');
        if (value > (std::numeric_limits<long long>::max() - digit) / 10)
            return std::numeric_limits<long long>::max();
        value = value * 10 + digit;
    }
    return value;
}

juce::String afterFirstDot(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    return dot < 0 ? juce::String() : text.substring(dot + 1);
}

bool isSafeChar(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
           || c == '_' || c == '+';
}
} // namespace

juce::String textFromBytes(const void* data, size_t size)
{
    const std::string utf8 = text::wellFormedUtf8(static_cast<const char*>(data), size);
    return juce::String::fromUTF8(utf8.data(), int(utf8.size()));
}

bool isNewerVersion(const juce::String& a, const juce::String& b)
{
    juce::String x = a, y = b;
    while (x.isNotEmpty() && y.isNotEmpty())
    {
        const long long p = leadingNumber(x), q = leadingNumber(y);
        if (p != q)
            return p > q;
        x = afterFirstDot(x);
        y = afterFirstDot(y);
    }
    return false;
}

FeedEntry findNewestEntry(const juce::String& feedText)
{
    FeedEntry newest;
    auto root = PropertiesXml::parseXml(feedText);
    if (root == nullptr)
        return newest;
    for (auto* child : root->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("UPDATE"))
            continue;
        const juce::String version = child->getStringAttribute("version");
        if (!newest.found || newest.version.isEmpty() || isNewerVersion(version, newest.version))
        {
            newest.version = version;
            newest.installer = child->getStringAttribute(installerAttribute);
        }
        newest.found = true;
    }
    return newest;
}

juce::URL makeFeedAddress(const juce::String& server, const juce::String& appName, const juce::String& version)
{
    juce::String base = server.trim();
    while (base.endsWithChar('/'))
        base = base.dropLastCharacters(1);
    return juce::URL(base + "/updates/" + appName.toLowerCase() + "_" + version.upToFirstOccurrenceOf(".", false, false)
                     + ".xml");
}

juce::String sanitisedFileName(const juce::String& address)
{
    juce::String path = address.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    path = path.fromLastOccurrenceOf("/", false, false);
    juce::String name;
    for (auto p = path.getCharPointer(); !p.isEmpty(); ++p)
        name << (isSafeChar(*p) ? juce::String::charToString(*p) : juce::String("_"));
    while (name.startsWithChar('.'))
        name = name.substring(1);
    name = name.substring(0, 100);
    return name.isEmpty() ? juce::String("update") : name;
}

juce::File getPrivateFolder()
{
    std::error_code error;
    const auto cache = files::File::getSystemFolder(files::File::UserCacheFolder, error);
    if (cache.isEmpty())
        return {};
    const juce::File folder = juce::File(juce::String::fromUTF8(cache.getFullPath().c_str())).getChildFile("updates");
    const std::string path = folder.getFullPathName().toStdString();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return {};
    return folder;
}

int createExclusiveFile(const juce::File& folder, const juce::String& name, juce::File& created)
{
    const juce::String base = name.upToLastOccurrenceOf(".", false, false);
    const juce::String extension = name.containsChar('.') ? name.fromLastOccurrenceOf(".", true, false) : juce::String();
    for (int n = 1; n < 1000; ++n)
    {
        const juce::String candidate = n == 1 ? name : (name.containsChar('.') ? base : name) + "-" + juce::String(n) + extension;
        const juce::File file = folder.getChildFile(candidate);
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            created = file;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

std::vector<juce::String> readRecord(const juce::String& recordText)
{
    std::vector<juce::String> paths;
    auto root = PropertiesXml::parseXml(recordText);
    if (root == nullptr)
        return paths;
    for (auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("FILE"))
            paths.push_back(child->getStringAttribute("filepath"));
    return paths;
}

std::unique_ptr<juce::XmlElement> makeRecord(const juce::Array<juce::File>& files)
{
    auto record = std::make_unique<juce::XmlElement>(recordKey);
    for (const auto& f : files)
        record->createNewChildElement("FILE")->setAttribute("filepath", f.getFullPathName());
    return record;
}

juce::Array<juce::File> deleteRecordedFiles(const juce::String& recordText, const juce::File& folder)
{
    juce::Array<juce::File> deleted;
    if (folder == juce::File())
        return deleted;
    for (const auto& path : readRecord(recordText))
    {
        // Only absolute paths whose parent is the folder itself: "..", "."
        // and empty parts are refused before anything is resolved.
        if (!juce::File::isAbsolutePath(path) || path.contains("/../") || path.contains("/./") || path.contains("//")
            || path.endsWith("/..") || path.endsWith("/.") || path.containsChar(0))
            continue;
        const juce::File file(path);
        if (file.getParentDirectory() != folder)
            continue;
        struct stat info {};
        if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (::unlink(file.getFullPathName().toRawUTF8()) == 0)
            deleted.add(file);
    }
    return deleted;
}

FileIdentity identityOf(const juce::File& file)
{
    struct stat info {};
    FileIdentity id;
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return id;
    id.device = std::uint64_t(info.st_dev);
    id.inode = std::uint64_t(info.st_ino);
    id.size = std::int64_t(info.st_size);
    id.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return id;
}

bool readBounded(const juce::URL& address, int limit, juce::MemoryBlock& result)
{
    result.reset();
    std::unique_ptr<juce::InputStream> in;
    if (address.isLocalFile())
        in = address.getLocalFile().createInputStream();
    else
    {
        int status = 0;
        in = address.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                           .withConnectionTimeoutMs(15000)
                                           .withNumRedirectsToFollow(5)
                                           .withStatusCode(&status));
        if (in != nullptr && status != 200)
            return false;
    }
    if (in == nullptr)
        return false;
    char buffer[16384];
    while (!in->isExhausted())
    {
        const int got = in->read(buffer, int(sizeof(buffer)));
        if (got <= 0)
            break;
        if (result.getSize() + size_t(got) > size_t(limit))
            return false;
        result.append(buffer, size_t(got));
    }
    return true;
}
} // namespace velk::updates
