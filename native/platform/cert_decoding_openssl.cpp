// Certificate decoding by OpenSSL.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <climits>

#include "token/decoded_cert.h"

namespace {
// OpenSSL without its exit-time cleanup: the token service's own exit-time
// teardown, registered earlier and so run later, still ends a presence
// monitor that decodes certificates, and that thread's OpenSSL state is
// freed when it ends.
void InitialiseOpenSsl() {
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}
}  // namespace

DecodedCert DecodeCertificate(const std::vector<unsigned char>& der) {
    InitialiseOpenSsl();
    if (der.empty() || der.size() > static_cast<size_t>(INT_MAX)) return DecodedCert();
    const unsigned char* p = der.data();
    X509* decoded = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    return decoded ? DecodedCert(decoded, [](const CertInfo* c) { X509_free(const_cast<X509*>(c)); })
                   : DecodedCert();
}
