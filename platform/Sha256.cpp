/*
 * Wraps an OpenSSL digest context, with one flag that steers every call. Once failed_ is set,
 * add() ignores its input and result() answers empty, so callers need check only the final result.
 */
#include "Sha256.h"

#include <openssl/evp.h>

Sha256::Sha256() noexcept
    : context_(EVP_MD_CTX_new())
{
    failed_ = !context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const char* data, std::size_t size) noexcept
{
    if (!failed_ && size > 0)
        failed_ = EVP_DigestUpdate(context_, data, size) != 1;
}

QByteArray Sha256::result() noexcept
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1)
        return QByteArray();
    // A finished context takes no more data, so the failure flag also marks the digest as ended.
    failed_ = true;
    try {
        return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    } catch (...) {
        return QByteArray();
    }
}
