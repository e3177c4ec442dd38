/*
 * Builds a two-level certificate chain in memory with OpenSSL: a self-signed root, then a server
 * certificate signed with the root's key. The constructor does all the work in order (key,
 * certificate, PEM text), and the accessors hand out the stored results. The root's key is freed
 * when the constructor returns, so an authority signs exactly one server certificate. The root
 * alone also goes to a temporary file that lives as long as the object. A step that fails in
 * check() leaves as an exception, so no half-built authority is handed out.
 */
#include "TestCertificateAuthority.h"

#include <QTemporaryFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Makes an OpenSSL free function part of the pointer's type, so each handle below is released even
// when check() throws halfway.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key newKey()
{
    // P-256 keeps key generation to a millisecond or so.
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax. X509_add_ext stores a copy, so the extension made
// here is still freed on return.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    // "hash" is computed from the subject's public key and "keyid" is read from the issuer, so
    // both certificates must be in the context.
    X509V3_CTX context{};
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// The server certificate's names: localhost and 127.0.0.1 to 127.0.0.30, so that servers on
// several loopback addresses (one per host of a benchmark's web) share it.
std::string serverNames()
{
    std::string names = "DNS:localhost";
    for (int last = 1; last <= 30; ++last)
        names += ",IP:127.0.0." + std::to_string(last);
    return names;
}

// A certificate for `subjectKey` named `commonName`; self-signed when issuer is null.
Certificate newCertificate(const char* commonName, EVP_PKEY* subjectKey, X509* issuer,
                           EVP_PKEY* issuerKey, bool authority)
{
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* c = certificate.get();
    // A random serial keeps certificates apart. The shift clears the top bit, so the number takes
    // at most eight bytes in the encoding, with no padding byte for the sign.
    std::uint64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes");
    check(X509_set_version(c, X509_VERSION_3) == 1
              && ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1
              && X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600) != nullptr
              && X509_set_pubkey(c, subjectKey) == 1,
          "certificate fields");
    // This name belongs to the certificate: it is edited in place and must not be freed.
    X509_NAME* name = X509_get_subject_name(c);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1,
          "subject name");
    // A self-signed certificate copies its own subject as issuer, so the subject has to be filled
    // in first.
    X509* signer = issuer ? issuer : c;
    check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer name");

    addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "always" makes this step fail if the issuer has no subject key identifier; the root got
        // its own above.
        addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        addExtension(c, signer, NID_subject_alt_name, serverNames().c_str());
    }
    // Signing comes last because the signature covers every field and extension set before.
    // X509_sign returns the signature's length, hence the test for more than 0.
    check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

QByteArray bioText(BIO* bio)
{
    // The pointer leads into the BIO's own buffer; the QByteArray copies the bytes, so the text
    // outlives the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray pem(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM of certificate");
    return bioText(bio.get());
}

QByteArray pem(EVP_PKEY* key)
{
    // With no cipher given, the key is written unencrypted and no passphrase is asked for.
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM of key");
    return bioText(bio.get());
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority(const QByteArray& commonName)
{
    const Key caKey = newKey();
    const Certificate ca = newCertificate(commonName.constData(), caKey.get(), nullptr, caKey.get(), true);
    const Key serverKey = newKey();
    const Certificate server = newCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false);
    caCertificatePem_ = pem(ca.get());
    serverCertificatePem_ = pem(server.get());
    serverKeyPem_ = pem(serverKey.get());

    // Closing a QTemporaryFile keeps it on disk under its name; it is removed when the object is
    // destroyed.
    caFile_ = std::make_unique<QTemporaryFile>();
    check(caFile_->open() && caFile_->write(caCertificatePem_) == caCertificatePem_.size()
              && caFile_->flush(),
          "writing the CA file");
    caFile_->close();
}

// Defined here, where QTemporaryFile is a complete type, as the unique_ptr member needs to delete
// it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

const TestCertificateAuthority& TestCertificateAuthority::trusted()
{
    // If the constructor throws, the static stays uninitialised and the next call tries again.
    static const TestCertificateAuthority authority("Snapcomber Test CA");
    return authority;
}

const TestCertificateAuthority& TestCertificateAuthority::untrusted()
{
    static const TestCertificateAuthority authority("Snapcomber Untrusted Test CA");
    return authority;
}

QString TestCertificateAuthority::caFile() const
{
    return caFile_->fileName();
}
