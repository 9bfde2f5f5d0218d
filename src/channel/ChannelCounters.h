#pragma once

#include <cstdint>
#include <map>

namespace qvm {

// What one channel has met since its address was set, for monitoring: every
// figure only grows, so a scraper can tell rates from them. A new address
// starts them afresh (it is another stream to whoever watches). UI thread.
struct ChannelCounters {
    std::uint64_t connections = 0;                 // connections made (a stream opened)
    std::uint64_t rejoins = 0;                     // lost connections restored unheard
    std::uint64_t stalls = 0;                      // times its playing stream ran dry
    std::uint64_t receivedBytes = 0;               // taken from the server
    std::uint64_t titleChanges = 0;                // new titles in the stream's metadata
    std::uint64_t plannedRestarts = 0;             // planned restarts begun
    std::uint64_t onAirMs = 0;                     // time on air while the player played
    std::map<std::int32_t, std::uint64_t> errors;  // by error code

    // Bytes a stream reported so far: the growth since its last report is
    // added. A new stream (another handle) starts from nothing.
    void CountReceived(std::uint32_t stream, std::uint64_t streamBytes) {
        if (stream != m_bytesStream) {
            m_bytesStream = stream;
            m_bytesSeen = 0;
        }
        if (streamBytes > m_bytesSeen) {
            receivedBytes += streamBytes - m_bytesSeen;
            m_bytesSeen = streamBytes;
        }
    }

  private:
    std::uint32_t m_bytesStream = 0;
    std::uint64_t m_bytesSeen = 0;
};

}  // namespace qvm
