#include "formats/BaseAudioEncoder.h"

#include "core/Localization.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::files
{
namespace
{
std::string replaceAll(std::string text, const std::string& token, const std::string& value)
{
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// The folder that holds `file`; "." for a bare name.
File folderOf(const File& file)
{
    const std::string& path = file.getFullPath();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return File(".");
    if (slash == 0)
        return File("/");
    return File(path.substr(0, slash));
}

// Permissions for the new file: those of the file it replaces, else what a
// newly created file gets (0666 less the umask).
mode_t permissionsFor(const File& target)
{
    struct stat status {};
    if (::stat(target.getFullPath().c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return status.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

// The output side of the temporary file. Remembers every failure, also
// across a close by the encoder, so that the base can decide whether the
// file may replace the target.
class BaseAudioEncoder::PendingFileOutput : public OutputStream
{
public:
    explicit PendingFileOutput(std::shared_ptr<FileStream> file) : m_file(std::move(file)) {}

    int write(const void* data, int count) override
    {
        const int written = m_file->write(data, count);
        if (written < count || m_file->hasWriteError())
            m_failed = true;
        return written;
    }
    bool flush() override { return note(m_file->flush()); }
    bool setPosition(long long position) override { return note(m_file->setPosition(position)); }
    long long getPosition() const override { return m_file->getPosition(); }
    bool canSeek() const override { return m_file->canSeek(); }
    bool close() override
    {
        if (!m_file->isOpen())
            return !m_failed;
        return note(m_file->close());
    }

    bool hasFailed() const noexcept { return m_failed; }

private:
    bool note(bool ok)
    {
        if (!ok)
            m_failed = true;
        return ok;
    }

    std::shared_ptr<FileStream> m_file;
    bool m_failed = false;
};

BaseAudioEncoder::~BaseAudioEncoder()
{
    discardPendingFile();
}

std::string BaseAudioEncoder::getClippingWarning()
{
    return localization::translate(
        "Clipping occurred during encoding. Please use a floating point rendering format or limit the signal to 0 dBFS.");
}

std::string BaseAudioEncoder::getWriteFailureWarning(const std::string& fileName)
{
    if (fileName.empty())
        return localization::translate("The audio data could not be written completely.");
    return replaceAll(localization::translate("Unable to write the file #FILE#. "
                                              "An existing file of that name was left unchanged."),
                      "#FILE#", fileName);
}

bool BaseAudioEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    discardPendingFile();
    m_failedFileName.clear();
    if (file.isEmpty())
        return false;

    // A temporary file beside the target, so that the final rename stays on
    // one file system and replaces the target in one step.
    std::string prefix(1, '.');
    prefix.append(file.getFileName()).push_back('.');
    const File temporary = File::createTemporaryFile(folderOf(file), prefix);
    if (temporary.isEmpty())
        return false;
    ::chmod(temporary.getFullPath().c_str(), permissionsFor(file));

    auto stream = std::make_shared<FileStream>();
    if (!stream->open(temporary, FileStream::Write, FileStream::CreateAlways))
    {
        std::remove(temporary.getFullPath().c_str());
        return false;
    }
    m_pendingStream = std::make_shared<PendingFileOutput>(stream);
    m_pendingFile = temporary;
    m_targetFile = file;
    if (!createStreamEncoder(m_pendingStream, format))
    {
        discardPendingFile();
        return false;
    }
    return true;
}

bool BaseAudioEncoder::createStreamEncoder(std::shared_ptr<OutputStream>, const audio::AudioFormat&)
{
    return false;
}

bool BaseAudioEncoder::closeEncoder()
{
    if (m_pendingStream != nullptr)
    {
        bool ok = !m_writeFailed;
        // close() reports buffered data that could not be written; failures
        // before (also a close by the encoder) are kept by the stream.
        if (!m_pendingStream->close() || m_pendingStream->hasFailed())
            ok = false;
        if (ok && std::rename(m_pendingFile.getFullPath().c_str(), m_targetFile.getFullPath().c_str()) != 0)
            ok = false;
        if (!ok)
        {
            std::remove(m_pendingFile.getFullPath().c_str());
            m_writeFailed = true;
            m_failedFileName = m_targetFile.getFileName();
        }
        m_pendingStream.reset();
        m_pendingFile = File();
        m_targetFile = File();
    }
    m_anchors.reset();
    // Erase every setting and metadata value; listeners stay registered.
    static_cast<PropertyContainer&>(*this) = PropertyContainer();
    return !m_writeFailed;
}

void BaseAudioEncoder::getWarnings(std::list<std::string>& warnings)
{
    warnings.clear();
    if (m_clipping)
    {
        warnings.push_back(getClippingWarning());
        m_clipping = false;
    }
    if (m_writeFailed)
    {
        warnings.push_back(getWriteFailureWarning(m_failedFileName));
        m_writeFailed = false;
    }
}

void BaseAudioEncoder::discardPendingFile() noexcept
{
    if (m_pendingStream == nullptr)
        return;
    m_pendingStream->close();
    std::remove(m_pendingFile.getFullPath().c_str());
    m_pendingStream.reset();
    m_pendingFile = File();
    m_targetFile = File();
}
} // namespace velk::files
