#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "core/StudioSink.h"

namespace qvm {

struct PcmBlock;

// The player's side of the studio protocol on the wire: commands are a link
// message's command word (lParam = hi × 65536 + lo).
inline constexpr std::uint16_t kNoteSilence = 0x0400;  // lo: the channel on air
inline constexpr std::uint16_t kNoteOnline = 0x0401;   // lo: the channel now on air
inline constexpr std::uint16_t kNoteDeviceTimeout = 0x1000;
inline constexpr std::uint16_t kNoteDeviceReady = 0x1001;
inline constexpr std::uint16_t kLinkControl = 0x7FFF;
inline constexpr std::uint16_t kControlGoodbye = 2;

// Kinds (dwData) of the data blocks sent to the studio program.
inline constexpr std::uint32_t kTitleDataKind = 0x00010000;
inline constexpr std::uint32_t kPcmDataKind = 0;
inline constexpr int kPcmHeaderBytes = 22;

// The command word (hi) of a notice.
std::uint16_t NoteCommand(StudioNote note);

// TitleData: 0xFF 0xFF, four zero bytes, the title as UTF-8 cut to 255 bytes
// at a character boundary, no terminating zero.
QByteArray BuildTitleData(const QString& title);

// PcmData into `out` (reused, so that a steady stream of equal blocks needs no
// allocation): the block's rate (int32), channel count, 16, the left and right
// peak levels in dB (doubles), then the samples. Little-endian throughout.
void BuildPcmData(const PcmBlock& block, QByteArray& out);

}  // namespace qvm
