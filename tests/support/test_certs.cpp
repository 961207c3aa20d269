#include "support/test_certs.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ov::test {

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test certificates: failed: " + command);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A P-256 key and a request for `name`; then signed by the CA, or by itself when `ca` is empty.
TlsFiles make_leaf(const std::string& folder, const std::string& stem, const std::string& name,
                   const std::string& alt_names, const std::string& ca_stem) {
    TlsFiles files{folder + "/" + stem + ".pem", folder + "/" + stem + ".key"};
    std::string ext = folder + "/" + stem + ".ext";
    std::ofstream(ext) << "subjectAltName=" << alt_names << "\nbasicConstraints=CA:FALSE\n"
                       << "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    std::string csr = folder + "/" + stem + ".csr";
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(files.private_key) +
        " -out " + quoted(csr) + " -subj /CN=" + name);
    std::string signer = ca_stem.empty() ? " -signkey " + quoted(files.private_key)
                                         : " -CA " + quoted(folder + "/" + ca_stem + ".pem") + " -CAkey " +
                                               quoted(folder + "/" + ca_stem + ".key") + " -CAcreateserial";
    run("openssl x509 -req -days 2 -in " + quoted(csr) + signer + " -extfile " + quoted(ext) + " -out " +
        quoted(files.certificate_chain));
    return files;
}

}  // namespace

TestCertificates make_test_certificates(const std::string& folder) {
    TestCertificates made;
    made.ca_file = folder + "/ca.pem";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
        quoted(folder + "/ca.key") + " -out " + quoted(made.ca_file) +
        " -subj '/CN=Orvane Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    made.localhost = make_leaf(folder, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1", "ca");
    made.other_name = make_leaf(folder, "other", "other.orvane.test", "DNS:other.orvane.test", "ca");
    made.self_signed = make_leaf(folder, "self", "localhost", "DNS:localhost,IP:127.0.0.1", "");
    return made;
}

}  // namespace ov::test
