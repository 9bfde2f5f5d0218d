#include "ui/PluginChainEditor.h"

#include "base/Helpers.h"
#include "config/SettingsEditor.h"
#include "dsp/DspHost.h"

namespace qvm {

QStringList PluginChainEditor::scan(const QString& folder) {
    if (m_host == nullptr) {
        return {};
    }
    m_host->ScanPlugins(AddTrailingBackslash(folder));
    return m_host->FoundPlugins();
}

bool PluginChainEditor::add(const QString& folder, const QString& name) {
    if (!m_settings.addPlugin(name)) {
        return false;
    }
    if (m_host != nullptr) {
        // The host keeps a record of a plug-in that fails to load too, so the
        // list and the chain keep the same indexes.
        m_host->LoadPlugin(AddTrailingBackslash(folder), name);
    }
    return true;
}

bool PluginChainEditor::remove(int index) {
    if (index < 0 || index >= m_settings.pluginFiles().size()) {
        return false;
    }
    if (m_host != nullptr) {
        m_host->UnloadPlugin(index);
    }
    return m_settings.removePlugin(index);
}

void PluginChainEditor::configure(int index) {
    if (index >= 0 && m_host != nullptr) {
        m_host->ConfigPlugin(index);
    }
}

}  // namespace qvm
