#include "audio/ReplayInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "audio/InputSource.h"

namespace qvm::audio {

namespace {

using Clock = std::chrono::steady_clock;

// A read from the network that took this long waited for data to arrive:
// whatever the socket held before it has been taken.
constexpr auto kWaitedForNetwork = std::chrono::milliseconds(2);

}  // namespace

int ReplayInput::read(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<ReplayInput*>(opaque);
    if (r->pos < r->prefix.size()) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(size), r->prefix.size() - r->pos);
        // Bytes of a stream, not a string: no terminator belongs after them.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(buf, r->prefix.data() + r->pos, n);
        r->pos += n;
        return static_cast<int>(n);
    }
    if (r->pacer != nullptr && r->waited) {
        r->pacer->beforeNetworkRead();
    }
    const auto start = Clock::now();
    const int got = avio_read_partial(r->inner, buf, size);
    r->waited = Clock::now() - start > kWaitedForNetwork;
    if (got > 0) {
        r->bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    return got == 0 ? AVERROR_EOF : got;
}

}  // namespace qvm::audio
