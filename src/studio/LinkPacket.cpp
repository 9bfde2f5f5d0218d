/*
 * Converts between link datagrams and their fields. A packet starts with three little-endian
 * 32-bit words: its type, its sender and a value. A data packet carries its bytes after them, and
 * a reply is a type word followed by a signed result. The parse functions return nothing when the
 * size or the type doesn't match.
 */
#include "studio/LinkPacket.h"

#include <QtEndian>
#include <cstring>

namespace qvm {

namespace {

std::uint32_t U32(const char* p) {
    return qFromLittleEndian<std::uint32_t>(p);
}

}  // namespace

std::optional<LinkPacket> ParseLinkPacket(const QByteArray& datagram) {
    // The header takes 12 bytes. A command packet must be exactly that size, a data packet may
    // carry bytes after it up to kMaxLinkPacketBytes in all, and any other type is refused.
    if (datagram.size() < 12 || datagram.size() > kMaxLinkPacketBytes) {
        return std::nullopt;
    }
    const std::uint32_t type = U32(datagram.constData());
    if (!(type == kLinkCommandPacket && datagram.size() == 12) && type != kLinkDataPacket) {
        return std::nullopt;
    }
    LinkPacket packet;
    packet.isData = type == kLinkDataPacket;
    packet.sender = U32(datagram.constData() + 4);
    packet.value = U32(datagram.constData() + 8);
    if (packet.isData) {
        packet.bytes = datagram.mid(12);
    }
    return packet;
}

QByteArray EncodeLinkPacket(const LinkPacket& packet) {
    const QByteArray& tail = packet.bytes;
    QByteArray datagram(12 + tail.size(), Qt::Uninitialized);
    qToLittleEndian<std::uint32_t>(packet.isData ? kLinkDataPacket : kLinkCommandPacket,
                                   datagram.data());
    qToLittleEndian<std::uint32_t>(packet.sender, datagram.data() + 4);
    qToLittleEndian<std::uint32_t>(packet.value, datagram.data() + 8);
    if (!tail.isEmpty()) {
        std::memcpy(datagram.data() + 12, tail.constData(), static_cast<std::size_t>(tail.size()));
    }
    return datagram;
}

QByteArray EncodeLinkReply(std::int32_t result) {
    QByteArray reply(kLinkReplyBytes, Qt::Uninitialized);
    qToLittleEndian<std::uint32_t>(kLinkReplyPacket, reply.data());
    qToLittleEndian<std::int32_t>(result, reply.data() + 4);
    return reply;
}

std::optional<std::int32_t> ParseLinkReply(const char* reply, ssize_t received) {
    // The length is checked first, so the type word is read only from a reply of the expected
    // size.
    if (received != kLinkReplyBytes || U32(reply) != kLinkReplyPacket) {
        return std::nullopt;
    }
    return qFromLittleEndian<std::int32_t>(reply + 4);
}

}  // namespace qvm
