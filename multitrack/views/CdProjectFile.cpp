/*
 * Turns a CD layout's tracks into the XML text of a project file and writes finished bytes to
 * disk. The two steps are separate: the caller builds the text, encodes it and hands over the
 * bytes, so a failed write never touches the layout.
 */
#include "multitrack/views/CdProjectFile.h"

#include "core/files/File.h"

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
    // to_chars ignores the locale and writes whole numbers without a point: 2.0 gives "2", which
    // becomes "2.0". Text holding a point, an exponent, "inf" or "nan" is kept as it is.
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
    std::string why;
    if (files::File::writeDurably(target.getFullPathName().toStdString(), bytes.getData(), bytes.getSize(), why))
        return true;
    reason = juce::String(why);
    return false;
}
} // namespace velk::cdproject
