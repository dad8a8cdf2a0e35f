/*
 * Loads and saves the window's settings through QSettings, in the user's native store: the
 * registry on Windows, a file elsewhere. The demo flag picks the application name the values are
 * kept under. Setters hand their value to QSettings, and sync() makes it write them out at once.
 */
#include "ui/WindowSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace vk47 {

namespace {

const QString kStore = QStringLiteral("records/store");
const QString kStation = QStringLiteral("records/station");
const QString kOperator = QStringLiteral("records/operator");
const QString kRecordWrites = QStringLiteral("records/recordWrites");
const QString kPosition = QStringLiteral("window/position");

// A key that was never saved reads as an empty string.
std::string Text(const QSettings& s, const QString& key)
{
    return s.value(key).toString().toStdString();
}

}  // namespace

WindowSettings::WindowSettings(bool demo)
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QString::fromLatin1(kSettingsOrganization),
                                            QString::fromLatin1(demo ? kSettingsDemoApplication : kSettingsApplication)))
{
}

WindowSettings::~WindowSettings() = default;

StoredSettings WindowSettings::load() const
{
    StoredSettings s;
    s.store = Text(*settings_, kStore);
    s.station = Text(*settings_, kStation);
    s.operatorName = Text(*settings_, kOperator);
    // Recording counts as on until a saved value says otherwise.
    s.recordWrites = settings_->value(kRecordWrites, true).toBool();
    return s;
}

void WindowSettings::save(const StoredSettings& s)
{
    settings_->setValue(kStore, QString::fromStdString(s.store));
    settings_->setValue(kStation, QString::fromStdString(s.station));
    settings_->setValue(kOperator, QString::fromStdString(s.operatorName));
    settings_->setValue(kRecordWrites, s.recordWrites);
}

void WindowSettings::saveRecordWrites(bool on)
{
    settings_->setValue(kRecordWrites, on);
}

std::optional<QPoint> WindowSettings::position() const
{
    // A missing value, or one that is no point, gives no position instead of (0, 0).
    const QVariant v = settings_->value(kPosition);
    if (!v.isValid() || !v.canConvert<QPoint>()) {
        return std::nullopt;
    }
    return v.toPoint();
}

void WindowSettings::savePosition(QPoint topLeft)
{
    settings_->setValue(kPosition, topLeft);
}

QString WindowSettings::place() const
{
    return settings_->fileName();
}

void WindowSettings::sync()
{
    settings_->sync();
}

// The grip must lie wholly within one screen's area free of taskbars. On a 1920-pixel-wide screen,
// a 400-pixel-wide window at x = 1850 has a grip reaching to 1969, so the answer is false unless
// another screen contains all of it.
bool OnAVisibleScreen(const QRect& frame)
{
    // The title bar's first stretch: where a user grabs a window to move it.
    const QRect grip(frame.topLeft(), QSize(std::min(frame.width(), 120), std::min(frame.height(), 24)));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(grip)) {
            return true;
        }
    }
    return false;
}

}  // namespace vk47
