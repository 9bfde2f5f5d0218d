/*
 * Joins the system certificate bundle and a station's PEM file into one anonymous in-memory file,
 * reachable by its /proc/self/fd path. ReadFile loads and checks each input, WriteAll copies the
 * joined text into the descriptor, and the TrustStore owns that descriptor until it is destroyed.
 */
#include "audio/TrustStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qvm::audio {

namespace {

// A certificate file is a few hundred kilobytes; anything far beyond is no
// certificate file.
constexpr std::size_t kMaxTrustFileBytes = 16 << 20;

// Reads the whole file into `out`. On failure `out` is cleared, for example when the file is over
// 16 MiB or has no BEGIN CERTIFICATE line.
bool ReadFile(const std::string& path, std::string& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = path + ": " + std::strerror(errno);
        }
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() > kMaxTrustFileBytes ||
        out.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        if (error != nullptr) {
            *error = path + ": no PEM certificates in it";
        }
        out.clear();
        return false;
    }
    return true;
}

// Loops because write may take fewer bytes than asked for. EINTR retries, and zero or a negative
// result fails.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::shared_ptr<const TrustStore> TrustStore::Make(const std::string& extraFile,
                                                   std::string* error) {
    if (extraFile.empty()) {
        return nullptr;
    }
    std::string extra;
    if (!ReadFile(extraFile, extra, error)) {
        return nullptr;
    }
    std::string bundle;
    ReadFile(kSystemTrustFile, bundle, nullptr);  // a machine without it trusts the file alone
    // Without this newline, the station file's first BEGIN line could join the bundle's last line.
    if (!bundle.empty() && bundle.back() != '\n') {
        bundle += '\n';
    }
    bundle += extra;
    // MFD_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    const int fd = ::memfd_create("qvmirelta-trust", MFD_CLOEXEC);
    if (fd < 0 || !WriteAll(fd, bundle)) {
        if (error != nullptr) {
            *error = std::string("cannot keep the certificates: ") + std::strerror(errno);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::shared_ptr<const TrustStore>(
        new TrustStore(fd, "/proc/self/fd/" + std::to_string(fd)));
}

// Closing the descriptor ends the /proc path, so a path given out must not outlive the instance.
TrustStore::~TrustStore() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

}  // namespace qvm::audio
