// The main window's field-service and paper commands: the attached encoder
// compared with a saved image (the differing rows highlighted), configured
// like one only after a Yes to the comparison of what changes (No the
// default) and only the encoder the window shows, and its certificate saved
// from the record store.

#include <set>

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFile>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QtSupport.h"
#include "QtUi.h"
#include "RecordsSupport.h"
#include "RigFixture.h"
#include "device/ConfigBlock.h"
#include "device/SerialLink.h"
#include "station/Profile.h"
#include "ui/ComparisonDialog.h"
#include "ui/PaperCommands.h"

using namespace vk47;
using namespace vk47::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Memory = std::array<std::uint8_t, 128>;

// Runs f on the comparison dialog once it is open: the reads before it
// process events too, when no dialog is there yet.
[[nodiscard]] std::unique_ptr<QTimer> WhenComparing(std::function<void(ComparisonDialog* dialog)> f)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [f, t] {
        if (auto* d = qobject_cast<ComparisonDialog*>(QApplication::activeModalWidget())) {
            t->stop();
            f(d);
        }
    });
    timer->start(5);
    return timer;
}

class WindowPaperTest : public RigFixture<UiRig> {
protected:
    QTemporaryDir dir;

    MainWindow& window(const std::string& store = {})
    {
        attach("COM1");
        MainWindow& f = rig.make();
        f.pollFlags().idle = true;
        if (!store.empty()) f.setRecordStore(store, "bench-1");
        f.readEncoder();
        return f;
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString file(const char* name, const Memory& m) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(m.data()), static_cast<qint64>(m.size()));
        return f.fileName();
    }
    // The image of the encoder attached, with the direction Negative and version 1.2.
    Memory shipped() const
    {
        Memory m = device.eeprom;
        m[2] |= 0x20;
        ConfigBlockBytes block{};
        std::copy_n(m.begin(), block.size(), block.begin());
        m[15] = SealConfigBlock(block);
        m[78] = 2;
        return m;
    }
    int pages()
    {
        int n = 0;
        for (const auto& f : rig.ports.port("COM1").log.writes) n += f[1] == kWriteCommand;
        return n;
    }
    // The rows of a comparison dialog marked as differing, by name, and
    // whether each is highlighted.
    struct Marked {
        std::set<std::string> rows;
        bool highlighted = true;
        QString summary;
        bool noIsDefault = false;
    };
    static Marked Read(ComparisonDialog* d)
    {
        Marked m;
        QTableWidget* t = d->table();
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->text().isEmpty()) {
                if (t->item(r, 1)->background().style() != Qt::NoBrush) m.highlighted = false;
                continue;
            }
            m.rows.insert(t->item(r, 1)->text().toStdString());
            if (t->item(r, 1)->background().style() == Qt::NoBrush) m.highlighted = false;
        }
        m.summary = Child<QLabel>(*d, "comparisonSummary")->text();
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->isDefault()) m.noIsDefault = d->findChild<QDialogButtonBox*>()->buttonRole(b) == QDialogButtonBox::NoRole;
        return m;
    }
};

TEST_F(WindowPaperTest, CompareShowsTheAttachedEncoderBesideTheImageWithDifferingRowsHighlighted)
{
    ASSERT_TRUE(dir.isValid());
    MainWindow& f = window();
    const QString image = file("shipped.bin", shipped());
    Marked seen;
    const auto close = WhenComparing([&seen](ComparisonDialog* dialog) {
        seen = Read(dialog);
        dialog->accept();
    });
    f.compareWithImage(image);
    EXPECT_EQ(seen.rows, (std::set<std::string>{"direction", "configuration CRC", "version"}));
    EXPECT_TRUE(seen.highlighted) << "differing rows, and only they, have a background";
    EXPECT_EQ(seen.summary, QStringLiteral("3 fields differ."));
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    EXPECT_EQ(pages(), 0);

    // A file that is no image is said, and nothing is read.
    f.compareWithImage(path("absent.bin"));
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].title, kTitleCompare);
}

TEST_F(WindowPaperTest, ConfigureLikeWritesOnlyAfterYesAndKeepsTheEncodersIdentity)
{
    ASSERT_TRUE(dir.isValid());
    const std::string store = path("bench.csv").toStdString();
    MainWindow& f = window(store);
    const Memory before = device.eeprom;
    Memory like = shipped();
    std::copy_n("Z99999", 6, like.begin() + 79);  // another unit's serial number: not taken
    const QString image = file("shipped.bin", like);

    Marked asked;
    {
        const auto no = WhenComparing([&asked](ComparisonDialog* dialog) {
            asked = Read(dialog);
            dialog->reject();
        });
        f.configureLikeImage(image);
    }
    EXPECT_TRUE(asked.noIsDefault);
    EXPECT_TRUE(asked.rows.count("direction"));
    EXPECT_FALSE(asked.rows.count("serial number"));
    EXPECT_EQ(pages(), 0);
    EXPECT_EQ(device.eeprom, before);

    {
        const auto yes = WhenComparing([](ComparisonDialog* dialog) { dialog->accept(); });
        f.configureLikeImage(image);
    }
    EXPECT_EQ(pages(), 16);
    EXPECT_EQ(device.eeprom[2] & 0x20, 0x20);
    EXPECT_EQ(device.eeprom[78], 2);
    EXPECT_TRUE(std::equal(before.begin() + 79, before.begin() + 85, device.eeprom.begin() + 79)) << "serial kept";
    EXPECT_TRUE(std::equal(before.begin() + 120, before.end(), device.eeprom.begin() + 120)) << "signature kept";
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1) << "the window shows what the encoder now holds";

    const auto records = AllRecords(store);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].operation, records::Operation::Clone);
    EXPECT_EQ(records[0].outcome, records::Outcome::Refused);
    EXPECT_EQ(records[1].operation, records::Operation::Clone);
    EXPECT_EQ(records[1].outcome, records::Outcome::Done);
    // Both name the saved image they followed, by name and SHA-256.
    const std::string hash = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(like.data()), 128),
                                                      QCryptographicHash::Sha256)
                                 .toHex()
                                 .toStdString();
    for (const auto& r : records) {
        EXPECT_EQ(r.profileName, "shipped.bin");
        EXPECT_EQ(r.profileHash, hash);
    }
}

TEST_F(WindowPaperTest, ConfigureLikeWritesOnlyIntoTheEncoderTheWindowShows)
{
    ASSERT_TRUE(dir.isValid());
    MainWindow& f = window();
    const QString image = file("shipped.bin", shipped());
    std::copy_n("OTHER001", 8, device.eeprom.begin() + 120);  // another encoder, not read yet
    f.configureLikeImage(image);
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].text, kMsgCloneOtherEncoder);
    EXPECT_EQ(pages(), 0);

    // Nor a saved image of another product.
    rig.host.warnings.clear();
    Memory other = shipped();
    std::copy_n("QX12", 4, other.begin() + 73);
    f.configureLikeImage(file("other.bin", other));
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("other.bin is not a VK47's sound image"));
}

TEST_F(WindowPaperTest, TheCertificateComesFromTheRecordStore)
{
    ASSERT_TRUE(dir.isValid());
    // Without a store there is nothing to make it from.
    MainWindow& f = window();
    f.saveCertificate(path("none.pdf"));
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_EQ(rig.host.warnings[0].text, kMsgCertificateNoStore);
    EXPECT_FALSE(QFile::exists(path("none.pdf")));

    rig.host.warnings.clear();
    f.setRecordStore(path("bench.sqlite").toStdString(), "bench-1");
    f.saveCertificate(path("early.pdf"));
    ASSERT_EQ(rig.host.warnings.size(), 1u);
    EXPECT_THAT(rig.host.warnings[0].text, HasSubstr("A00042"));

    rig.host.warnings.clear();
    f.program();
    f.saveCertificate(path("A00042.pdf"));
    EXPECT_THAT(rig.host.warnings, IsEmpty());
    QFile pdf(path("A00042.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

}  // namespace

namespace {

// The selectors' choice saved as a profile, and a profile loaded into them:
// PROG's record names the profile while the selectors show its settings, and
// not once the operator chose otherwise.
TEST_F(WindowPaperTest, AProfileSavedAndLoadedSetsTheSelectorsAndNamesTheRecord)
{
    ASSERT_TRUE(dir.isValid());
    const std::string store = path("bench.csv").toStdString();
    MainWindow& f = window(store);
    ResolutionSelector(f)->setCurrentIndex(6);  // 09B (512), as the operator chooses
    emit ResolutionSelector(f)->activated(6);
    DirectionSelector(f)->setCurrentIndex(1);
    emit DirectionSelector(f)->activated(1);
    ASSERT_TRUE(f.saveProfile(path("bench.vk47profile"), QStringLiteral("Bench 512 negative")));
    const station::LoadedProfile saved = station::LoadProfile(path("bench.vk47profile").toStdString());
    ASSERT_TRUE(saved.profile);
    EXPECT_EQ(saved.profile->name, "Bench 512 negative");
    EXPECT_EQ(saved.profile->settings.resolution, 6);
    EXPECT_EQ(saved.profile->settings.direction, 1);

    // Another profile: 11B (2048), keeping the encoder's direction.
    QFile other(path("line.vk47profile"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(R"({"name": "Line 2048", "settings": {"resolution": 2048, "edgeSeparation": 1, "direction": "keep"}})");
    other.close();
    ASSERT_TRUE(f.loadProfile(other.fileName()));
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 0);
    EXPECT_EQ(DirectionSelector(f)->currentIndex(), 1) << "kept as shown";
    f.program();
    EXPECT_EQ(device.eeprom[0] & 0x1F, kResolutionCodes[0]) << "written as the profile sets it";
    // Chosen otherwise after it: the record names no profile.
    ResolutionSelector(f)->setCurrentIndex(3);
    emit ResolutionSelector(f)->activated(3);
    f.program();
    const auto records = AllRecords(store);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].profileName, "Line 2048");
    EXPECT_EQ(records[0].profileHash, station::LoadProfile(other.fileName().toStdString()).profile->hash);
    EXPECT_EQ(records[1].profileName, "");

    // A faulty profile changes nothing and says why.
    QFile bad(path("bad.vk47profile"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"name": "x", "settings": {"resolution": 999}})");
    bad.close();
    EXPECT_FALSE(f.loadProfile(bad.fileName()));
    EXPECT_EQ(ResolutionSelector(f)->currentIndex(), 3);
    ASSERT_FALSE(rig.host.warnings.empty());
    EXPECT_THAT(rig.host.warnings.back().text, HasSubstr("settings.resolution: '999'"));
}

}  // namespace
