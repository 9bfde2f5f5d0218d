#pragma once

#include <memory>
#include <string>

namespace qvm::audio {

// The certificate authorities an https stream's server is checked against:
// the system's (Debian's ca-certificates) and, for a station that runs its
// own, those of a PEM file it names. FFmpeg's TLS reads one file, and a file
// of its own would replace the system's store; so both are joined into an
// anonymous in-memory file that FFmpeg opens by its /proc path. Kept alive by
// every open that may still read it.
class TrustStore {
  public:
    // Null when `extraFile` is empty: the system's store alone, which
    // FFmpeg's TLS loads by itself. `error` tells why the station's file
    // could not be read (the system's store is then taken alone).
    static std::shared_ptr<const TrustStore> Make(const std::string& extraFile,
                                                  std::string* error = nullptr);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The path to give FFmpeg's "ca_file".
    const std::string& path() const { return m_path; }

  private:
    TrustStore(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::string m_path;
};

// The system's bundle of trusted authorities.
inline constexpr const char* kSystemTrustFile = "/etc/ssl/certs/ca-certificates.crt";

}  // namespace qvm::audio
