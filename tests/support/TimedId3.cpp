/*
 * Builds test input carrying timed titles. Id3TitleTag makes a small ID3v2 tag with title and
 * artist text frames. TimedId3Stream wraps each tag in a PES packet with a presentation time and
 * splits it into 188-byte transport packets through Packetiser, which keeps a continuity counter
 * per PID across all calls. Before every tag the PAT and PMT are sent again, and the PMT declares
 * a single stream, on the ID3 PID, with a metadata descriptor.
 */
#include "support/TimedId3.h"

namespace qvm::test {
namespace {

constexpr int kPmtPid = 0x1000;
constexpr int kId3Pid = 0x0101;
constexpr int kTsPacket = 188;

// Appends the low 16 bits of v, big-endian.
void Put16(QByteArray& out, int v) {
    out.append(static_cast<char>((v >> 8) & 0xFF));
    out.append(static_cast<char>(v & 0xFF));
}

// Writes v as four 7-bit bytes, most significant first, as ID3v2 sizes require; bits from 2^28
// upward are dropped. Example: 200 gives 00 00 01 48.
void PutSyncSafe(std::vector<std::uint8_t>& out, std::size_t v) {
    for (const int shift : {21, 14, 7, 0}) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
    }
}

// The CRC of MPEG-TS sections: polynomial 0x04C11DB7, most significant bit
// first, no final inversion.
std::uint32_t SectionCrc(const QByteArray& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= std::uint32_t{static_cast<std::uint8_t>(c)} << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
        }
    }
    return crc;
}

// A PSI section behind its pointer field.
QByteArray Section(int tableId, int extension, const QByteArray& body) {
    // The length field counts the extension, version and section bytes (5) plus the CRC (4) beyond
    // the body; the high bits set the section syntax flag and reserved bits.
    QByteArray s;
    s.append(static_cast<char>(tableId));
    Put16(s, 0xB000 | (5 + body.size() + 4));
    Put16(s, extension);
    s.append("\xC1\x00\x00", 3);  // version 0, current; section 0 of 0
    s.append(body);
    const std::uint32_t crc = SectionCrc(s);
    Put16(s, static_cast<int>(crc >> 16));
    Put16(s, static_cast<int>(crc & 0xFFFF));
    // A pointer field of 0 means the section starts right after it.
    return QByteArray(1, '\0') + s;
}

// Splits a payload into transport packets; the last one is padded with an
// adaptation field.
class Packetiser {
  public:
    // Counter slot 0 serves the PAT PID, 1 the PMT PID, and 2 any other PID. Only the first packet
    // of a payload sets the unit start flag, and an empty payload still yields one packet.
    void put(QByteArray& out, int pid, QByteArray payload) {
        int& counter = m_counters[pid == 0 ? 0 : pid == kPmtPid ? 1 : 2];
        bool first = true;
        while (first || !payload.isEmpty()) {
            QByteArray packet;
            packet.append('\x47');
            Put16(packet, (first ? 0x4000 : 0) | pid);
            const int room = kTsPacket - 4;
            if (payload.size() >= room) {
                packet.append(static_cast<char>(0x10 | counter));
                packet.append(payload.left(room));
                payload.remove(0, room);
            } else {
                // Example: a 30-byte tail leaves 154 bytes to fill: adaptation length 153, one
                // flag byte and 152 bytes of 0xFF, totalling 188. With only one byte to fill, just
                // a zero length byte is written.
                const int stuffing = room - static_cast<int>(payload.size());
                packet.append(static_cast<char>(0x30 | counter));
                packet.append(static_cast<char>(stuffing - 1));
                if (stuffing > 1) {
                    packet.append('\0');  // no adaptation flags
                    packet.append(QByteArray(stuffing - 2, '\xFF'));
                }
                packet.append(payload);
                payload.clear();
            }
            // The 4-bit continuity counter wraps from 15 to 0.
            counter = (counter + 1) & 0x0F;
            out.append(packet);
            first = false;
        }
    }

  private:
    int m_counters[3] = {0, 0, 0};
};

// Encodes seconds as 90 kHz ticks in the five-byte PES timestamp layout, with marker bits set in
// the first, third and fifth bytes. Example: 1.5 s is 135000 ticks.
QByteArray Pts(double seconds) {
    const auto v = static_cast<std::uint64_t>(seconds * 90000.0);
    QByteArray out;
    out.append(static_cast<char>(0x21 | ((v >> 29) & 0x0E)));
    out.append(static_cast<char>((v >> 22) & 0xFF));
    out.append(static_cast<char>(0x01 | ((v >> 14) & 0xFE)));
    out.append(static_cast<char>((v >> 7) & 0xFF));
    out.append(static_cast<char>(0x01 | ((v << 1) & 0xFE)));
    return out;
}

}  // namespace

// Each non-empty text becomes a frame: ID, a synchsafe size counting the encoding byte plus text,
// two zero flag bytes, encoding 3 and the text without terminator. An empty title or artist is
// left out, and the tag's size counts only the frames.
std::vector<std::uint8_t> Id3TitleTag(const std::string& title, const std::string& artist) {
    std::vector<std::uint8_t> frames;
    const auto frame = [&frames](const char* id, const std::string& text) {
        if (text.empty()) {
            return;
        }
        // Byte by byte: GCC's overflow check takes a ranged insert of chars
        // here for a write past the vector (with -fsanitize=thread).
        for (int i = 0; i < 4; ++i) {
            frames.push_back(static_cast<std::uint8_t>(id[i]));
        }
        PutSyncSafe(frames, text.size() + 1);
        frames.push_back(0);
        frames.push_back(0);
        frames.push_back(3);  // UTF-8
        for (const char c : text) {
            frames.push_back(static_cast<std::uint8_t>(c));
        }
    };
    frame("TIT2", title);
    frame("TPE1", artist);
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    PutSyncSafe(tag, frames.size());
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

QByteArray TimedId3Stream(const std::vector<TimedTitle>& titles) {
    QByteArray pat;
    Put16(pat, 1);  // program 1
    Put16(pat, 0xE000 | kPmtPid);
    // The metadata descriptor: ID3 as both application and format.
    const QByteArray descriptor("\x26\x0D\xFF\xFFID3 \xFFID3 \x00\x0F", 15);
    QByteArray pmt;
    // The PAT maps program 1 to the PMT PID; the PMT gives no clock reference PID and lists one
    // stream, on the ID3 PID, carrying the descriptor.
    Put16(pmt, 0xE000 | 0x1FFF);  // no clock reference
    Put16(pmt, 0xF000);           // no program descriptors
    pmt.append('\x15');
    Put16(pmt, 0xE000 | kId3Pid);
    Put16(pmt, 0xF000 | descriptor.size());
    pmt.append(descriptor);

    Packetiser packets;
    QByteArray out;
    for (const TimedTitle& t : titles) {
        const std::vector<std::uint8_t> tag = Id3TitleTag(t.title, t.artist);
        // A metadata cell: service 0, sequence 0, one whole cell, its length.
        QByteArray payload("\x00\x00\xDF", 3);
        Put16(payload, static_cast<int>(tag.size()));
        payload.append(reinterpret_cast<const char*>(tag.data()),
                       static_cast<qsizetype>(tag.size()));
        QByteArray pes("\x00\x00\x01\xBD", 4);  // private stream 1
        const QByteArray header = QByteArray("\x84\x80\x05", 3) + Pts(t.at);
        // The PES length counts the header extension and the payload.
        Put16(pes, static_cast<int>(header.size() + payload.size()));
        pes.append(header);
        pes.append(payload);
        // The PAT and PMT are repeated before every tag, so a reader joining at any tag can find
        // the ID3 stream.
        packets.put(out, 0, Section(0x00, 1, pat));
        packets.put(out, kPmtPid, Section(0x02, 1, pmt));
        packets.put(out, kId3Pid, pes);
    }
    return out;
}

}  // namespace qvm::test
