#include "installer/backend/util/Signature.h"

#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Http.h"
#include "workspace/signature/Ed25519.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::installer
{
bool verifySignature(std::string_view bytes, std::string_view signature, const std::string& publicKeyPem)
{
    return updates::verifyEd25519(bytes, signature, publicKeyPem);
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
