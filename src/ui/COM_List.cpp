/*
 * Shows the port names as radio buttons and connects to the chosen one on OK. SetItems rebuilds
 * the buttons and works out the dialog's width; FormActivate, run by each show event, sets the
 * heights and the focus. The items_ vector is the shared state: its order gives the item indexes,
 * and a button's text is the port name handed to SelectPort. SetItems leaves the list's height
 * alone, so it belongs before the dialog is shown.
 */
#include "ui/COM_List.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "device/PortDiscovery.h"
#include "ui/DeviceWork.h"
#include "ui/UiStyle.h"

namespace vk47 {

namespace {

// The least width; it has to agree with the initial value of clientWidth_, which SetClientHeight
// uses if SetItems has not run.
constexpr int kClientWidth = 236;
constexpr int kItemHeight = 22;
constexpr int kGap = 4;
constexpr int kItemLeft = 8;        // of a radio button inside the group
constexpr int kGroupRightRoom = 4;  // between a radio button and the group's edge
constexpr int kButtonsGap = 19;     // between the group and the buttons
constexpr int kRightMargin = 17;    // right of the buttons

}  // namespace

TForm2::TForm2(DeviceContext& ctx, QWidget* parent) : QDialog(parent, Qt::Dialog | kFixedDialogFrame), ctx_(ctx)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Port selection"));
    setFont(UiFont(13));
    setFixedSize(kClientWidth, 110);
    group_ = new QButtonGroup(this);  // one choice at a time
    group_->setExclusive(true);

    RgCOMlist = new QGroupBox(QStringLiteral("Port list"), this);
    RgCOMlist->setGeometry(8, 4, kDesignedGroupWidth, 41);
    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setGeometry(144, 12, 75, 25);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setGeometry(144, 43, 75, 25);
    for (QPushButton* b : {BtnOK, BtnCancel}) {
        // With no default button either, Enter pressed in the list does not trigger OK or Cancel.
        b->setAutoDefault(false);
    }
    setTabOrder(RgCOMlist, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TForm2::SetItems(const std::vector<std::string>& names, const std::string& preselect)
{
    // Each button leaves the group before it is deleted, and items_ is cleared afterwards so that
    // no dangling pointer stays in it.
    for (QRadioButton* b : items_) {
        group_->removeButton(b);
        delete b;
    }
    items_.clear();
    // A port name wider than the designed list (a Linux path such as
    // /dev/serial/by-id/...) widens the list and the dialog: it is shown whole.
    int itemWidth = kDesignedGroupWidth - kItemLeft - kGroupRightRoom;
    int index = 0;
    QWidget* previous = nullptr;
    for (const auto& name : names) {
        auto* b = new QRadioButton(QString::fromStdString(name), RgCOMlist);
        itemWidth = std::max(itemWidth, b->sizeHint().width());
        b->move(kItemLeft, 18 + kItemHeight * index);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        b->show();
        group_->addButton(b);
        items_.push_back(b);
        // The list comes first in the tab order, as designed, then OK and Cancel.
        if (previous != nullptr) setTabOrder(previous, b);
        previous = b;
        ++index;
    }
    if (previous != nullptr) setTabOrder(previous, BtnOK);
    // A second pass, because the common width is known only once every name has been measured.
    for (QRadioButton* b : items_) {
        b->resize(itemWidth, kItemHeight);
    }
    const int groupWidth = kItemLeft + itemWidth + kGroupRightRoom;
    RgCOMlist->resize(groupWidth, RgCOMlist->height());
    // With short names the item width is 117 - 8 - 4 = 105, which puts the buttons at 8 + 117 + 19
    // = 144 and the width at 144 + 75 + 17 = 236, as designed. An item 205 wide gives a group of
    // 217, buttons at 244 and a dialog of 336.
    const int buttonsLeft = RgCOMlist->x() + groupWidth + kButtonsGap;
    BtnOK->move(buttonsLeft, BtnOK->y());
    BtnCancel->move(buttonsLeft, BtnCancel->y());
    clientWidth_ = std::max(kClientWidth, buttonsLeft + BtnOK->width() + kRightMargin);
    setFixedSize(clientWidth_, height());
    const QString wanted = QString::fromStdString(preselect);
    for (QRadioButton* b : items_) {
        // An empty preselect, or one that matches no name, leaves every button unchecked and
        // ItemIndex at -1. "com3" selects "COM3".
        if (!wanted.isEmpty() && b->text().compare(wanted, Qt::CaseInsensitive) == 0) {
            b->setChecked(true);
            break;
        }
    }
}

QStringList TForm2::Items() const
{
    QStringList out;
    for (const QRadioButton* b : items_) out << b->text();
    return out;
}

int TForm2::ItemIndex() const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isChecked()) return static_cast<int>(i);
    }
    return -1;
}

void TForm2::SetItemIndex(int index)
{
    // An index out of range is ignored: -1 keeps the current choice, it does not clear it.
    if (index >= 0 && index < static_cast<int>(items_.size())) {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

void TForm2::SetClientHeight(int height)
{
    setFixedSize(clientWidth_, height);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TForm2::FormActivate()
{
    // The extra item height leaves room for the group's title: three items give 88, and the last
    // one ends at 18 + 66 = 84.
    RgCOMlist->setGeometry(RgCOMlist->x(), 4, RgCOMlist->width(),
                           kItemHeight * static_cast<int>(items_.size()) + kItemHeight);
    BtnOK->move(BtnOK->x(), 12);
    BtnCancel->move(BtnCancel->x(), BtnOK->y() + BtnOK->height() + kGap);
    // With buttons 25 high, Cancel sits at 12 + 25 + 4 = 41 and the least height is 41 + 25 + 4 =
    // 70. A greater height set earlier is kept.
    const int needed = BtnCancel->y() + BtnCancel->height() + kGap;
    if (height() < needed) {
        SetClientHeight(needed);
    }
    // The focus starts in the list, on the chosen port if there is one.
    const int chosen = ItemIndex();
    if (!items_.empty()) {
        items_[static_cast<std::size_t>(chosen >= 0 ? chosen : 0)]->setFocus(Qt::TabFocusReason);
    }
}

void TForm2::BtnOKClick()
{
    const int index = ItemIndex();
    if (index >= 0) {
        // Lives to the end of this block, so it spans the whole SelectPort call and is gone before
        // the dialog closes. With no port chosen, OK closes the dialog without connecting.
        const DeviceWork work;
        SelectPort(ctx_, items_[static_cast<std::size_t>(index)]->text().toStdString());
    }
    accept();
}

void TForm2::BtnCancelClick()
{
    reject();
}

}  // namespace vk47
