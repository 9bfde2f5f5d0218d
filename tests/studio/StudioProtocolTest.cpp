// The player's messages to the studio programs as they go on the wire.

#include <QtEndian>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "channel/BlockQueue.h"
#include "studio/StudioProtocol.h"

namespace qvm::test {
namespace {

TEST(StudioMessages, PcmDataHeaderAndLevels) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        std::uint8_t chans;
        double left, right;
    };
    // Level of the largest possible peak, 32767 over 32768 in decibels; a negative sample counts
    // one below its magnitude, so -32768 gives this and -2001 gives 2000.
    const double full = 20 * std::log10(32767 / 32768.0);
    const Case cases[] = {
        {"zeros", {0, 0, 0, 0}, 2, -100.0, -100.0},
        {"-32768 counts as 32767", {-32768, 0}, 2, full, -100.0},
        {"mono takes the larger peak",
         {100, -2001},
         1,
         20 * std::log10(2000 / 32768.0),
         20 * std::log10(2000 / 32768.0)},
        {"peak of 1", {1, 0, 0, 1}, 2, 20 * std::log10(1 / 32768.0), 20 * std::log10(1 / 32768.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmBlock block;
        block.Freq = 32000;
        block.Chans = c.chans;
        block.Data = c.samples;
        // Length counts bytes, two per 16-bit sample, so four samples give 8.
        block.Length = static_cast<std::int32_t>(c.samples.size() * 2);
        QByteArray out;
        BuildPcmData(block, out);
        // The message is the header followed by the stored sample bytes unchanged.
        ASSERT_EQ(out.size(), kPcmHeaderBytes + block.Length);
        // Header layout as checked here: frequency as a little-endian int32 at byte 0, channels at
        // byte 4, bits per sample at 5, then left and right levels as doubles at 6 and 14.
        EXPECT_EQ(qFromLittleEndian<qint32>(out.constData()), 32000);
        EXPECT_EQ(static_cast<std::uint8_t>(out[4]), c.chans);
        EXPECT_EQ(out[5], 16);
        const auto level = [&](int at) {
            // The eight little-endian bytes are reinterpreted as an IEEE double.
            return std::bit_cast<double>(qFromLittleEndian<quint64>(out.constData() + at));
        };
        EXPECT_DOUBLE_EQ(level(6), c.left);
        EXPECT_DOUBLE_EQ(level(14), c.right);
        EXPECT_EQ(std::memcmp(out.constData() + kPcmHeaderBytes, c.samples.data(),
                              static_cast<std::size_t>(block.Length)),
                  0);
    }

    // A length beyond the stored samples sends only what is stored.
    PcmBlock damaged;
    damaged.Data = {5, 5};
    // Length claims 1000 bytes where two samples hold only 4.
    damaged.Length = 1000;
    QByteArray out;
    BuildPcmData(damaged, out);
    EXPECT_EQ(out.size(), kPcmHeaderBytes + 4);
}

TEST(StudioMessages, TitleDataIsCutAtACharacterBoundary) {
    // Every title carries the same 6-byte prefix; an empty title is the prefix alone.
    EXPECT_EQ(BuildTitleData(QString()), QByteArray("\xFF\xFF\0\0\0\0", 6));
    EXPECT_EQ(BuildTitleData(QStringLiteral("Ab")), QByteArray("\xFF\xFF\0\0\0\0"
                                                               "Ab",
                                                               8));
    // 127 two-byte letters and one more: 254 bytes fit, the next would not.
    const QString longTitle = QString(128, QChar(0x00E9));
    const QByteArray b = BuildTitleData(longTitle);
    EXPECT_EQ(b.size(), 6 + 254);
    EXPECT_EQ(QString::fromUtf8(b.mid(6)), QString(127, QChar(0x00E9)));
}

}  // namespace
}  // namespace qvm::test
