#include "multitrack/views/CdProjectFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::cdproject
{
juce::String pauseText(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".enai") == std::string::npos)
        text += ".0";
    return juce::String(text);
}

juce::String projectText(const editing::AudioCdTrackList& tracks)
{
    juce::XmlElement root("cdproject");
    auto* list = root.createNewChildElement("tracklist");
    for (const auto& track : tracks)
    {
        if (track == nullptr)
            continue;
        auto* source = list->createNewChildElement("track")->createNewChildElement("source");
        source->setAttribute("filepath", juce::String::fromUTF8(track->filePath.getFullPath().c_str()));
        source->setAttribute("pause", pauseText(track->pause));
        source->setAttribute("isrc", juce::String::fromUTF8(track->isrc.c_str()));
    }
    return root.toString();
}

bool writeFileDurably(const juce::File& target, const juce::MemoryBlock& bytes, juce::String& reason)
{
    const auto folder = target.getParentDirectory().getFullPathName().toStdString();
    std::string pattern = folder + "/." + target.getFileName().toStdString() + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t done = 0;
    int error = 0;
    while (done < bytes.getSize())
    {
        const ssize_t n = ::write(fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
    {
        // A replaced file keeps its mode; a new one takes the usual mode.
        struct stat existing {};
        mode_t mode = 0;
        if (::stat(target.getFullPathName().toRawUTF8(), &existing) == 0)
            mode = existing.st_mode & 07777;
        else
        {
            mode = ::umask(0);
            ::umask(mode);
            mode = 0666 & ~mode;
        }
        ::chmod(pattern.c_str(), mode);
        if (std::rename(pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
            error = errno;
    }
    if (error != 0)
    {
        std::remove(pattern.c_str());
        reason = std::strerror(error);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
} // namespace velk::cdproject
