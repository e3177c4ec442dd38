#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;

// A SHA-256 digest taken piece by piece, by the system's cryptography library (which uses the
// processor's SHA instructions where it has them). Nothing here throws.
class Sha256 final {
public:
    Sha256() noexcept;
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size) noexcept;
    // The 32 bytes of the digest of everything added; empty when the library failed. Ends the digest.
    QByteArray result() noexcept;

private:
    evp_md_ctx_st* context_ = nullptr;
    bool failed_ = false;
};
