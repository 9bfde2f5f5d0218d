#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <string>

namespace qvm::test {

// A certificate and its key, as PEM files.
struct CertificateFiles {
    std::string cert;
    std::string key;
};

// Certificates made with the openssl CLI in a temporary folder: a
// self-signed one, and an authority of a station with the certificates it
// signs. Elliptic-curve keys, so that making them takes milliseconds.
class Certificates {
  public:
    Certificates();
    // A self-signed certificate for `names` ("IP:127.0.0.1", "DNS:localhost").
    CertificateFiles selfSigned(const std::string& file, const std::string& names);
    // The station's authority (made at the first call); its certificate's file.
    std::string authority();
    // A certificate for `names`, signed by the authority.
    CertificateFiles signedByAuthority(const std::string& file, const std::string& names);
    // Empty, or what went wrong.
    const std::string& error() const { return m_error; }

  private:
    bool run(const QStringList& arguments);
    std::string path(const std::string& file) const;

    QTemporaryDir m_dir;
    CertificateFiles m_authority;
    std::string m_error;
};

// An https front for a plain HTTP server on 127.0.0.1 (the stream fixture):
// a small Python TLS relay (tests/support/tls_proxy.py) on a free loopback
// port, with the certificate given. A client that refuses the certificate
// gets no request through. Stops when destroyed.
class TlsProxy {
  public:
    TlsProxy(const CertificateFiles& certificate, int targetPort);
    ~TlsProxy();
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    // Starts it and waits until it listens; false with error() otherwise.
    [[nodiscard]] bool start();
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    // "https://<host>:<port>" + path.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  private:
    CertificateFiles m_certificate;
    int m_targetPort;
    QProcess m_process;
    int m_port = 0;
    std::string m_error;
};

}  // namespace qvm::test
