#include "formats/BaseAudioDecoder.h"

#include "core/files/FileStream.h"

namespace velk::files
{
bool BaseAudioDecoder::openFile(const File& file)
{
    m_filePath = file.getFullPath();
    auto stream = std::make_shared<FileStream>();
    if (!stream->open(file, FileStream::Read, FileStream::OpenExisting))
        return false;
    if (!openStream(stream))
    {
        stream->close();
        return false;
    }
    return true;
}

bool BaseAudioDecoder::openStream(std::shared_ptr<InputStream>)
{
    return false;
}
} // namespace velk::files
