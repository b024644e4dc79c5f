/*
 * Verifies a detached Ed25519 signature over a whole file and reports which file was read. The
 * file is opened once, and both its type and its content are taken from that descriptor, so they
 * belong to the same file even if the path changes meanwhile. A good signature counts only if the
 * path still leads to that file afterwards.
 */
#include "workspace/UpdateSignature.h"

#include "workspace/signature/Ed25519.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::updates
{
const char* builtInPublicKey()
{
    return "-----BEGIN PUBLIC KEY-----\n"
           "MCowBQYDK2VwAyEAhTeou89ITTCgfPDLDo0UevSfSm5msX3FLPCMrnBaqs0=\n"
           "-----END PUBLIC KEY-----\n";
}

namespace
{
// Closes the descriptor on every return path; a failed open leaves -1, which is skipped.
struct Closer
{
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
};
} // namespace

bool verifyFileSignature(const juce::File& file, const juce::MemoryBlock& signature, const juce::String& publicKeyPem,
                         FileIdentity& checked)
{
    // Cleared before the first early return, so a caller that gets false never holds an old
    // identity.
    checked = {};
    if (signature.getSize() != size_t(signatureSize))
        return false;
    Closer in{::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    const size_t length = size_t(info.st_size);
    void* data = nullptr;
    // mmap rejects a length of zero, so an empty file is not mapped but verified as an empty
    // message.
    if (length > 0)
    {
        data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (data == MAP_FAILED)
            return false;
    }

    bool valid = verifyEd25519({length > 0 ? static_cast<const char*>(data) : "", length},
                               {static_cast<const char*>(signature.getData()), signature.getSize()},
                               publicKeyPem.toStdString());
    if (data != nullptr)
        ::munmap(data, length);

    if (valid)
    {
        checked.device = std::uint64_t(info.st_dev);
        checked.inode = std::uint64_t(info.st_ino);
        checked.size = std::int64_t(info.st_size);
        // Whole nanoseconds: 2 s and 5 ns give 2000000005. The comparison below needs identityOf
        // to count in the same unit.
        checked.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        // The path must still name the file that was read.
        valid = identityOf(file) == checked;
    }
    if (!valid)
        checked = {};
    return valid;
}
} // namespace velk::updates
