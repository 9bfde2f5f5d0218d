#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <cstdint>
#include <optional>

namespace qvm {

// The studio link's wire format (docs/studio-link.md): every packet is one
// datagram, little-endian. A command is 12 bytes { type 1, sender's handle,
// lParam }, a data block { type 2, sender's handle, kind } and its bytes, and
// each is answered on its connection by one reply { type 3, i32 result }.
constexpr std::uint32_t kLinkCommandPacket = 1;
constexpr std::uint32_t kLinkDataPacket = 2;
constexpr std::uint32_t kLinkReplyPacket = 3;
constexpr int kLinkReplyBytes = 8;
// Far above any title or PCM block; a datagram beyond it is a broken peer.
constexpr qsizetype kMaxLinkPacketBytes = 4 << 20;

// A command's lParam: hi × 65536 + lo.
constexpr std::uint32_t LinkParam(std::int16_t hi, std::uint16_t lo) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16) | lo;
}

// A datagram a peer sent to a window: a command (12 bytes) or a data block
// (12 bytes and the block), with the sender's handle and lParam or the kind.
struct LinkPacket {
    bool isData = false;
    std::uint32_t sender = 0;
    std::uint32_t value = 0;
    QByteArray bytes;  // a data block's, after its 12 bytes
};
// None for what no peer of ours sends (a reply, an unknown type, a command of
// another length, fewer than 12 bytes, more than 4 MiB): the connection that
// brought it is closed.
std::optional<LinkPacket> ParseLinkPacket(const QByteArray& datagram);
// The datagram of `packet`: its 12 bytes, then its bytes (a command has none).
QByteArray EncodeLinkPacket(const LinkPacket& packet);

QByteArray EncodeLinkReply(std::int32_t result);
// The result of a reply, from the `received` bytes read into an 8-byte
// buffer (what recv returned); none for anything but a whole reply.
std::optional<std::int32_t> ParseLinkReply(const char* reply, ssize_t received);

}  // namespace qvm
