#pragma once

#include <QString>

namespace qvm {

// What the channel page shows beside its meter: a loudness in LUFS with one
// decimal and a true minus sign ("−16.2 LUFS"); "— LUFS" while not measured
// (NaN, or anything not finite).
QString LoudnessText(double lufs);

}  // namespace qvm
