// Reads the file a key file's certificate line names (see certificate_file.cpp).
#pragma once

#include <string>

#include "vkey/model.h"

namespace vkey {

// The certificate's DER bytes from a file holding DER or one PEM
// certificate. False, with `why`, for anything else.
bool CertificateFromFile(const Bytes& file, Bytes* der, std::string* why);

}  // namespace vkey
