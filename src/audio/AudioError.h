#pragma once

#include <cstdint>

#include "audio/Interrupter.h"

namespace qvm::audio {

// The error code of the calling thread's last engine call (0 after a success).
void SetLastError(std::int32_t code);
std::int32_t LastError();

// Maps an FFmpeg error (AVERROR) met while opening or reading a network
// stream onto the engine's error codes.
std::int32_t ErrorFromAv(int averror);

// The engine's error code for a refusal an Interrupter recorded, kErrOk for
// none.
std::int32_t RefusalError(Interrupter::Reason refusal);

// Why an open failed with `averror`, as the engine's error code: a refusal,
// a deadline or an abort its Interrupter met first, else the FFmpeg error.
std::int32_t OpenError(const Interrupter& interrupter, int averror);

}  // namespace qvm::audio
