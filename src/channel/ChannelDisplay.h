#pragma once

#include <QColor>
#include <cstdint>

namespace qvm {

enum class ChannelStatus : std::uint8_t;
struct LanguageKey;

// How the page shows a channel's status: the word (looked up in the language
// chosen) and its colour. The state machine says which status it is in; the
// look is decided here alone.
struct StatusLook {
    const LanguageKey& word;
    QColor color;
};

// `silent`: in Play, while the silence detector waits for sound; `deadSide`:
// in Play, the stereo side reported silent (1 left, 2 right, 0 none), shown
// unless the whole signal is silent.
StatusLook StatusLookOf(ChannelStatus status, bool silent, std::uint8_t deadSide = 0);

// Colours of the channel page's indicator bar.
inline const QColor kIndicatorBackground{162, 175, 203};
inline const QColor kIndicatorRed{255, 0, 0};
inline const QColor kIndicatorYellow{255, 255, 0};
inline const QColor kIndicatorGreen{0, 128, 0};

// The colour `ratio` of the way from `background` to `target`, per component
// truncated and kept within 0..255.
QColor GetGradColor(const QColor& target, const QColor& background, double ratio);

}  // namespace qvm
