// The studio link's wire format without sockets: the datagrams a peer sends
// and the replies it answers with, read whole or refused.
#include "studio/LinkPacket.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <cstring>
#include <optional>

namespace qvm {
namespace {

TEST(WinMsgPacket, DatagramsAreReadIntoPacketsOrRefused) {
    const auto datagram = [](std::uint32_t type, std::uint32_t sender, std::uint32_t value,
                             const QByteArray& tail = {}) {
        QByteArray bytes(12, Qt::Uninitialized);
        qToLittleEndian(type, bytes.data());
        qToLittleEndian(sender, bytes.data() + 4);
        qToLittleEndian(value, bytes.data() + 8);
        return bytes + tail;
    };
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<LinkPacket> packet;
    } cases[] = {
        {"command", datagram(1, 0x1f595ed8, 0x7fff0000),
         LinkPacket{false, 0x1f595ed8, 0x7fff0000, {}}},
        {"data block", datagram(2, 7, 0x00010000, QByteArray("\xff\xff\0\0\0\0Title", 11)),
         LinkPacket{true, 7, 0x00010000, QByteArray("\xff\xff\0\0\0\0Title", 11)}},
        {"empty data block", datagram(2, 7, 0), LinkPacket{true, 7, 0, {}}},
        {"command with a tail", datagram(1, 7, 0, "x"), std::nullopt},
        {"reply", datagram(3, 0, 0).left(8), std::nullopt},
        {"reply of 12 bytes", datagram(3, 0, 0), std::nullopt},
        {"unknown type", datagram(0, 7, 0), std::nullopt},
        {"short", datagram(1, 7, 0).left(11), std::nullopt},
        {"4 MiB in all", datagram(2, 7, 0, QByteArray((4 << 20) - 12, 'x')),
         LinkPacket{true, 7, 0, QByteArray((4 << 20) - 12, 'x')}},
        {"too large", datagram(2, 7, 0, QByteArray(4 << 20, 'x')), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<LinkPacket> packet = ParseLinkPacket(c.bytes);
        ASSERT_EQ(packet.has_value(), c.packet.has_value()) << c.what;
        if (packet) {
            EXPECT_EQ(packet->isData, c.packet->isData) << c.what;
            EXPECT_EQ(packet->sender, c.packet->sender) << c.what;
            EXPECT_EQ(packet->value, c.packet->value) << c.what;
            EXPECT_EQ(packet->bytes, c.packet->bytes) << c.what;
        }
    }
}

// A reply is read only when it came whole: a short one (a peer that broke
// off, or a read that failed) or anything but a reply breaks the connection
// instead of giving a result; the result is signed.
TEST(WinMsgPacket, RepliesAreReadWholeOrRefused) {
    const auto bytes = [](std::uint32_t type, std::int32_t result) {
        QByteArray reply(8, Qt::Uninitialized);
        qToLittleEndian(type, reply.data());
        qToLittleEndian(result, reply.data() + 4);
        return reply;
    };
    const struct {
        const char* what;
        QByteArray bytes;
        ssize_t received;  // what the read returned
        std::optional<std::int32_t> result;
    } cases[] = {
        {"reply", bytes(3, 7), 8, 7},
        {"negative result", bytes(3, -2), 8, -2},
        {"cut short", bytes(3, 7), 7, std::nullopt},
        {"type only", bytes(3, 7), 4, std::nullopt},
        {"closed", bytes(3, 7), 0, std::nullopt},
        {"failed read", bytes(3, 7), -1, std::nullopt},
        {"a command's head", bytes(1, 7), 8, std::nullopt},
        {"a data block's head", bytes(2, 7), 8, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLinkReply(c.bytes.constData(), c.received), c.result) << c.what;
    }
}

}  // namespace
}  // namespace qvm
