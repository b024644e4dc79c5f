#pragma once
// A byte stream over a file, through the C library's buffered I/O.

#include "core/files/Streams.h"

#include "core/files/File.h"

#include <cstdio>

namespace velk::files
{

class FileStream : public InputStream, public OutputStream
{
public:
    enum FileAccess : int
    {
        Read = 0,
        Write = 1,
        ReadWrite = 2
    };

    enum FileOpenMode : int
    {
        OpenExisting = 0,
        OpenOrCreate = 1,
        CreateAlways = 2
    };

    FileStream() = default;
    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens file for the given access. OpenExisting fails for a missing file;
    // CreateAlways creates or empties it; OpenOrCreate creates a missing file
    // (and, with Write access, empties an existing one). False when the file
    // cannot be opened or created. A stream is opened once.
    // A path string converts to File. Opening a stream that is already open
    // fails and leaves the open file as it is.
    bool open(const File& file, FileAccess access, FileOpenMode mode);
    bool isOpen() const { return m_file != nullptr; }
    // Takes an open descriptor, which the stream then owns and closes. False
    // (the descriptor closed) when the stream is already open or the
    // descriptor cannot be used for the access.
    bool adopt(int descriptor, FileAccess access);
    // The descriptor of the open file; -1 when closed.
    int getDescriptor() const;
    // Writes buffered data and waits until the system has the file's data
    // and size on the disk (fsync). False when either step fails.
    bool sync();

    int read(void* buffer, int count) override;
    // Returns the count taken; buffered bytes that the system refuses later
    // are reported by flush() and close().
    int write(const void* data, int count) override;
    bool flush() override;
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // The size the file system reports (bytes still in the write buffer not
    // counted); 0 without a file.
    long long getLength() const override;
    bool canSeek() const override;
    // Closes the file; false when buffered data could not be written or a
    // write failed earlier. Closing again does nothing and returns true.
    bool close() override;

    // True once a write or flush has failed since the file was opened.
    bool hasWriteError() const { return m_writeError; }

private:
    enum class LastOp
    {
        None,
        Reading,
        Writing
    };
    void switchTo(LastOp op);

    std::FILE* m_file = nullptr;
    LastOp m_lastOp = LastOp::None;
    bool m_writeError = false;
};

} // namespace velk::files
