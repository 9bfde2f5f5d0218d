/*
 * Compares configurations, looks up sample rates and cuts settings texts to their byte limits.
 * Equality follows the shared channel entries to their values.
 */
#include "config/Settings.h"

#include <algorithm>

#include "base/Helpers.h"

namespace qvm {

// A null entry equals only a null entry. The four-iterator equal also requires both lists to be
// the same length. fileUnreadable takes no part.
bool Configuration::operator==(const Configuration& other) const {
    const auto sameEntry = [](const std::shared_ptr<ChannelSettings>& a,
                              const std::shared_ptr<ChannelSettings>& b) {
        return a && b ? *a == *b : a == b;
    };
    return settings == other.settings && pluginPath == other.pluginPath &&
           pluginFiles == other.pluginFiles &&
           std::equal(channels.begin(), channels.end(), other.channels.begin(),
                      other.channels.end(), sameEntry);
}

// Index 1 gives 44100; -1 and 3 give nullopt.
std::optional<int> SampleRateForIndex(int index) {
    if (index < 0 || index >= static_cast<int>(kSampleRates.size())) {
        return std::nullopt;
    }
    return kSampleRates[static_cast<std::size_t>(index)];
}

// Cuts Device and TLSCAFile to the long limit and five others to the short one. HTTPHosts,
// HTTPAddress, AlertURL and AlertSecret are not touched here.
void LimitTexts(PlayerSettings& settings) {
    settings.Device = CutUtf8(settings.Device, kLongTextBytes);
    settings.TLSCAFile = CutUtf8(settings.TLSCAFile, kLongTextBytes);
    for (QString* text : {&settings.Language, &settings.RunOnChange, &settings.RunOnRestore,
                          &settings.HTTPUser, &settings.HTTPPass}) {
        *text = CutUtf8(*text, kShortTextBytes);
    }
}

void LimitTexts(ChannelSettings& channel) {
    channel.URL = CutUtf8(channel.URL, kLongTextBytes);
}

void LimitTexts(Configuration& config) {
    LimitTexts(config.settings);
    // Null entries are skipped.
    for (const std::shared_ptr<ChannelSettings>& channel : config.channels) {
        if (channel) {
            LimitTexts(*channel);
        }
    }
    config.pluginPath = CutUtf8(config.pluginPath, kLongTextBytes);
}

}  // namespace qvm
