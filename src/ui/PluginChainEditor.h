#pragma once

#include <QString>
#include <QStringList>

namespace qvm {

class IDspHost;
class SettingsEditor;

// The plug-in page's edits: the plug-ins in use as the settings will store
// them, kept in step with the host's live chain, which takes each change at
// once, saved or not. Without a host only the list changes. UI thread, as the
// host's loading and unloading is; both are owned by the dialog's owner.
class PluginChainEditor {
  public:
    PluginChainEditor(SettingsEditor& settings, IDspHost* host)
        : m_settings(settings), m_host(host) {}

    // The plug-ins the host finds in `folder`; none without a host.
    QStringList scan(const QString& folder);
    // Chains a plug-in of `folder` last; false when it is in use already.
    bool add(const QString& folder, const QString& name);
    // Takes the plug-in at `index` out of the chain; false for no such one.
    bool remove(int index);
    // Opens the plug-in's own settings.
    void configure(int index);

  private:
    SettingsEditor& m_settings;
    IDspHost* m_host;
};

}  // namespace qvm
