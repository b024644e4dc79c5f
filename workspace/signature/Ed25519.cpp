/*
 * Verifies a detached Ed25519 signature with OpenSSL: the length is checked first, then the PEM
 * key is read, then the signature is tested in one call.
 */
#include "workspace/signature/Ed25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace velk::updates
{
namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key readKey(std::string_view pem)
{
    Key key(nullptr, &EVP_PKEY_free);
    // The BIO reads the caller's memory without copying it, which is fine as it is gone when this
    // function returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (bio != nullptr)
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other kinds of public key, such as RSA; those are dropped and look like an
    // unreadable key to the caller.
    if (key != nullptr && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}
} // namespace

bool verifyEd25519(std::string_view bytes, std::string_view signature, std::string_view publicKeyPem)
{
    if (signature.size() != 64)
        return false;
    const auto key = readKey(publicKeyPem);
    if (key == nullptr)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An empty string_view may have a null data pointer, so empty input is passed as this address
    // with length 0.
    static const unsigned char nothing = 0;
    // The digest argument stays null because Ed25519 does its own hashing. OpenSSL answers 1 for
    // success and 0 or a negative number otherwise, hence the comparison with 1.
    return context != nullptr && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(),
                               bytes.empty() ? &nothing : reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size())
                  == 1;
}
} // namespace velk::updates
