// How a page sees each certificate of the key: the kind it is filed under
// (SM2Sign, RSA2048, RSA1024, SM2Enc), or "not seen by pages" and why. The
// token service's own classification decides; this only words it.
#pragma once

#include <list>
#include <string>

#include "token/token.h"

// sights: the certificate methods' view of the one present key (null when
// not exactly one key is present, or the key's certificates could not be
// read again).
std::string PageView(const CertRecord& cert, const std::list<CertSight>* sights);
// True when pages see at least one certificate of the key.
bool PagesSeeACertificate(const std::list<CertSight>& sights);
