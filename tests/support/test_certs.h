// Certificates made at test time with the openssl command: a test CA and leaves signed by it, and a leaf
// signed by itself. A client trusts the CA through SSL_CERT_FILE.
#pragma once

#include <string>

#include "support/fake_live.h"

namespace ov::test {

struct TestCertificates {
    std::string ca_file;     // the test CA alone, PEM
    TlsFiles localhost;      // "localhost" and 127.0.0.1, signed by the CA
    TlsFiles other_name;     // "other.orvane.test" only, signed by the CA
    TlsFiles self_signed;    // "localhost" and 127.0.0.1, signed by itself
};

// Writes everything into `folder`; throws when openssl fails.
TestCertificates make_test_certificates(const std::string& folder);

}  // namespace ov::test
