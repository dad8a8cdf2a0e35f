#pragma once

// What the window remembers between runs, in the platform's place for a
// user's settings (a file under ~/.config on Linux, the registry under
// HKEY_CURRENT_USER\Software on Windows): its position, where the records of
// its writes go and the station they name, the operator's name, and whether
// writes are recorded. The demo keeps its own, apart.

#include <memory>
#include <optional>
#include <string>

#include <QPoint>
#include <QRect>
#include <QString>

class QSettings;

namespace vk47 {

struct StoredSettings {
    std::string store;         // --log's form; empty: no records
    std::string station;       // empty: the host name
    std::string operatorName;  // empty: the login name
    bool recordWrites = true;
    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

class WindowSettings {
public:
    explicit WindowSettings(bool demo);
    ~WindowSettings();
    WindowSettings(const WindowSettings&) = delete;
    WindowSettings& operator=(const WindowSettings&) = delete;

    StoredSettings load() const;
    void save(const StoredSettings& settings);
    void saveRecordWrites(bool on);

    // The window's top left corner as last moved; nothing before the first run.
    std::optional<QPoint> position() const;
    void savePosition(QPoint topLeft);

    // Where they are kept, for the user and the tests: a file's path, or a registry key.
    QString place() const;
    // Writes what was saved to the place now.
    void sync();

private:
    std::unique_ptr<QSettings> settings_;
};

// The organisation and application names under which the settings are kept.
inline constexpr const char* kSettingsOrganization = "vk47-config";
inline constexpr const char* kSettingsApplication = "vk47-config";
inline constexpr const char* kSettingsDemoApplication = "vk47-config-demo";

// Whether a window of that frame, placed there, can be grabbed by its title
// on one of the screens now (a screen unplugged since would leave it out of reach).
bool OnAVisibleScreen(const QRect& frame);

}  // namespace vk47
