#include "channel/LoudnessText.h"

#include <cmath>

namespace qvm {

QString LoudnessText(double lufs) {
    if (!std::isfinite(lufs)) {
        return QStringLiteral("\u2014 LUFS");
    }
    // Rounded first, so that -0.04 does not read "−0.0".
    const double tenths = std::round(lufs * 10.0);
    const QString number = QString::number(std::fabs(tenths) / 10.0, 'f', 1);
    return (tenths < 0 ? QStringLiteral("\u2212") : QString()) + number + QStringLiteral(" LUFS");
}

}  // namespace qvm
