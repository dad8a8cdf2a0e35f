// Profiles in the main window: the selectors' choice saved as one, one's
// settings loaded into the selectors, and the station window on one.

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QProcess>
#include <QComboBox>

#include "ui/MainWindow.h"
#include "ui/StationWindow.h"

namespace vk47 {

namespace {

inline constexpr const char* kTitleProfile = "PROFILE";
inline constexpr const char* kProfileFilter = "Profiles (*.vk47profile *.json);;All files (*)";

// A selector with no current item reports -1, which becomes nullopt here, so the profile leaves
// that setting out. Index 0 is a real choice and is kept as 0.
std::optional<int> Chosen(const QComboBox* selector)
{
    const int index = selector->currentIndex();
    return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

}  // namespace

// Each action asks for a file first and does nothing when that dialog is cancelled, which shows as
// an empty path. The window is the context object of the actions, so their lambdas are
// disconnected when it is destroyed.
void MainWindow::addProfileActions(QMenu& menu)
{
    menu.addSeparator();
    menu.addAction(QStringLiteral("Save settings as profile..."), this, [this] {
        QString path = QFileDialog::getSaveFileName(this, QString::fromLatin1(kTitleProfile), {},
                                                    QString::fromLatin1(kProfileFilter));
        if (path.isEmpty()) return;
        if (!path.contains(QLatin1Char('.'))) path += QString::fromLatin1(station::kProfileSuffix);
        bool ok = false;
        // ok tells a cancelled prompt from an empty name: cancelling ends quietly, while an
        // accepted empty name reaches saveProfile, which refuses it with a warning. The name
        // offered is the file's own up to its last dot, so line3.a.json suggests line3.a.
        const QString name = QInputDialog::getText(this, QString::fromLatin1(kTitleProfile), QStringLiteral("Profile name:"),
                                                   QLineEdit::Normal, QFileInfo(path).completeBaseName(), &ok);
        if (ok) saveProfile(path, name);
    });
    menu.addAction(QStringLiteral("Load profile..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QString::fromLatin1(kTitleProfile), {},
                                                          QString::fromLatin1(kProfileFilter));
        if (!path.isEmpty()) loadProfile(path);
    });
    menu.addAction(QStringLiteral("Open station with profile..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QString::fromLatin1(kTitleStation), {},
                                                          QString::fromLatin1(kProfileFilter));
        if (!path.isEmpty()) openStation(path);
    });
}

// Returns true only when the profile was saved; on false the operator has already been warned.
// Saving does not make it the window's current profile: profile_ changes in loadProfile.
bool MainWindow::saveProfile(const QString& path, const QString& name)
{
    if (name.trimmed().isEmpty()) {
        ctx_.host.warning("A profile needs a name: nothing saved.", kTitleProfile);
        return false;
    }
    station::Profile p;
    p.name = name.trimmed().toStdString();
    p.settings = ChosenSettings{Chosen(resolutionSelector_), Chosen(edgeSeparationSelector_), Chosen(directionSelector_)};
    // ProfileHash is given the whole profile, so the name and the settings must be filled in
    // before this line.
    p.hash = station::ProfileHash(p);
    if (const auto error = station::SaveProfile(path.toStdString(), p)) {
        ctx_.host.warning("The profile cannot be saved as " + path.toStdString() + ": " + *error, kTitleProfile);
        return false;
    }
    return true;
}

// On failure this shows all the faults in one box, one to a line, and returns nullopt, so callers
// just stop without a message of their own.
std::optional<station::Profile> MainWindow::usableProfile(const QString& path)
{
    station::LoadedProfile loaded = station::LoadProfile(path.toStdString());
    if (!loaded.profile) {
        std::string text = "The profile cannot be used:";
        for (const std::string& fault : loaded.errors) text += "\n" + fault;
        ctx_.host.warning(text, kTitleProfile);
    }
    // The profile is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(loaded.profile);
}

bool MainWindow::loadProfile(const QString& path)
{
    const std::optional<station::Profile> loaded = usableProfile(path);
    if (!loaded) return false;
    const station::Profile& p = *loaded;
    // Chosen as the operator chooses (PROG writes what was chosen); the
    // encoder's own stays in the selector where the profile keeps it.
    const auto set = [](QComboBox* selector, const std::optional<int>& index) {
        // For a setting the profile leaves out, false keeps both the selector and its handler
        // untouched.
        if (!index) return false;
        selector->setCurrentIndex(*index);
        return true;
    };
    // setCurrentIndex does not emit the activated signal that a user's pick does, so the handler
    // is called directly. A profile giving only resolution 2 moves that one selector and runs
    // resolutionChosen alone.
    if (set(resolutionSelector_, p.settings.resolution)) resolutionChosen();
    if (set(edgeSeparationSelector_, p.settings.edgeSeparation)) edgeSeparationChosen();
    if (set(directionSelector_, p.settings.direction)) directionChosen();
    // p refers to a local, so the window keeps a copy, which profileSource later compares with the
    // selectors.
    profile_ = p;
    return true;
}

WindowRecords::Source MainWindow::profileSource() const
{
    if (!profile_) return {};
    // Followed only while every setting it gives is the one shown.
    const ChosenSettings& s = profile_->settings;
    // A setting the profile leaves out matches anything. With only resolution 2 given, changing
    // the direction keeps the source, changing the resolution to 3 empties it, and going back to 2
    // restores it, because profile_ itself is not cleared.
    const bool shown = (!s.resolution || *s.resolution == resolutionSelector_->currentIndex()) &&
                       (!s.edgeSeparation || *s.edgeSeparation == edgeSeparationSelector_->currentIndex()) &&
                       (!s.direction || *s.direction == directionSelector_->currentIndex());
    return shown ? WindowRecords::Source{profile_->name, profile_->hash} : WindowRecords::Source{};
}

void MainWindow::openStation(const QString& path)
{
    // Checked before anything is started, so a bad profile leaves this window running. The loaded
    // profile is dropped: the new process is handed the path.
    if (!usableProfile(path)) return;
    // The station takes the programming devices: this window lets them go
    // and the program starts again as the station, with this run's options.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // mid(1) has dropped the program's own name. Option and path are separate list entries, so a
    // path with spaces needs no quoting.
    arguments << QStringLiteral("--profile") << path;
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments)) {
        ctx_.host.warning("The station cannot be started.", kTitleProfile);
        return;
    }
    // Reached only once the new process has started; after a failed start this window stays open.
    requestClose(0);
}

}  // namespace vk47
