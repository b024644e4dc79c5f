#include "installer/backend/util/Signature.h"

#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Http.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key readKey(const std::string& pem)
{
    Key key(nullptr, &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (bio != nullptr)
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (key != nullptr && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}
} // namespace

bool verifySignature(std::string_view bytes, std::string_view signature, const std::string& publicKeyPem)
{
    if (signature.size() != signatureSize)
        return false;
    const auto key = readKey(publicKeyPem);
    if (key == nullptr)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    static const unsigned char nothing = 0;
    return context != nullptr && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(),
                               bytes.empty() ? &nothing : reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size())
                  == 1;
}

bool verifyFileSignature(const std::string& path, std::string_view signature, const std::string& publicKeyPem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    bool valid = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    {
        const size_t length = size_t(info.st_size);
        void* data = length > 0 ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (data != MAP_FAILED)
        {
            valid = verifySignature({static_cast<const char*>(data), data ? length : 0}, signature, publicKeyPem);
            if (data != nullptr)
                ::munmap(data, length);
        }
    }
    ::close(fd);
    return valid;
}

bool fetchSignature(const std::string& address, std::string& signature, std::string& error)
{
    HttpRequest request;
    request.url = address + ".sig";
    const auto result = httpSend(request);
    if (!result.ok)
    {
        error = result.error;
        return false;
    }
    if (result.response.status != 200)
    {
        error = request.url + " answered " + result.response.reason;
        return false;
    }
    if (result.response.body.size() != signatureSize)
    {
        error = request.url + " is not a signature of " + std::to_string(signatureSize) + " bytes";
        return false;
    }
    signature = result.response.body;
    return true;
}

std::string checkDownloadSignature(const std::string& path, const std::string& address)
{
    std::string signature, error;
    if (!fetchSignature(address, signature, error))
    {
        logError("No signature for " + address + ": " + error);
        return "The installer could not be verified: its signature is missing";
    }
    if (!verifyFileSignature(path, signature, getConfigText("VDSigningPublicKey")))
    {
        logError("The signature of " + path + " does not match the maker's key");
        return "The installer could not be verified: its signature does not match";
    }
    return {};
}
} // namespace velk::installer
