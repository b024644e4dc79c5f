#include "workspace/UpdateSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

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
struct Closer
{
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
};

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> readKey(const juce::String& pem)
{
    const char* text = pem.toRawUTF8();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text, int(std::strlen(text))), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, &EVP_PKEY_free);
    if (bio != nullptr)
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (key != nullptr && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}
} // namespace

bool verifyFileSignature(const juce::File& file, const juce::MemoryBlock& signature, const juce::String& publicKeyPem,
                         FileIdentity& checked)
{
    checked = {};
    if (signature.getSize() != size_t(signatureSize))
        return false;
    auto key = readKey(publicKeyPem);
    if (key == nullptr)
        return false;

    Closer in{::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    const size_t length = size_t(info.st_size);
    void* data = nullptr;
    static const unsigned char empty = 0;
    if (length > 0)
    {
        data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (data == MAP_FAILED)
            return false;
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool valid = context != nullptr && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
                 && EVP_DigestVerify(context.get(), static_cast<const unsigned char*>(signature.getData()),
                                     signature.getSize(),
                                     length > 0 ? static_cast<const unsigned char*>(data) : &empty, length)
                        == 1;
    if (data != nullptr)
        ::munmap(data, length);

    if (valid)
    {
        checked.device = std::uint64_t(info.st_dev);
        checked.inode = std::uint64_t(info.st_ino);
        checked.size = std::int64_t(info.st_size);
        checked.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        // The path must still name the file that was read.
        valid = identityOf(file) == checked;
    }
    if (!valid)
        checked = {};
    return valid;
}
} // namespace velk::updates
