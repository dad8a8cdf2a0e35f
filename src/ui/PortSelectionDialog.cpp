#include "ui/PortSelectionDialog.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "device/PortDiscovery.h"
#include "device/PortWords.h"
#include "ui/DeviceWork.h"
#include "ui/UiStyle.h"

namespace vk47 {

namespace {

constexpr int kClientWidth = 236;
constexpr int kItemHeight = 22;
constexpr int kGap = 4;
constexpr int kItemLeft = 8;        // of a radio button inside the group
constexpr int kGroupRightRoom = 4;  // between a radio button and the group's edge
constexpr int kButtonsGap = 19;     // between the group and the buttons
constexpr int kRightMargin = 17;    // right of the buttons
constexpr int kDescriptionGap = 10; // between a port's name and its adapter's description

// What the system knows of a port's adapter, beside its radio button; a
// click on it chooses the port as a click on the name does.
class PortDescriptionLabel : public QLabel {
public:
    PortDescriptionLabel(const QString& text, QRadioButton* item, QWidget* parent) : QLabel(text, parent), item_(item)
    {
        setObjectName(QStringLiteral("portDescription"));
        QPalette muted = palette();
        muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
        setPalette(muted);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        item_->click();
        item_->setFocus(Qt::MouseFocusReason);
    }

private:
    QRadioButton* item_;
};

}  // namespace

PortSelectionDialog::PortSelectionDialog(DeviceContext& ctx, QWidget* parent) : QDialog(parent, Qt::Dialog | kFixedDialogFrame), ctx_(ctx)
{
    setObjectName(QStringLiteral("portSelectionDialog"));
    setWindowTitle(QStringLiteral("Port selection"));
    setFont(UiFont(13));
    setFixedSize(kClientWidth, 110);
    group_ = new QButtonGroup(this);  // one choice at a time
    group_->setExclusive(true);

    portList_ = new QGroupBox(QStringLiteral("Port list"), this);
    portList_->setObjectName(QStringLiteral("portList"));
    portList_->setGeometry(8, 4, kDesignedGroupWidth, 41);
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setGeometry(144, 12, 75, 25);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setGeometry(144, 43, 75, 25);
    for (QPushButton* b : {okButton_, cancelButton_}) {
        b->setAutoDefault(false);
    }
    setTabOrder(portList_, okButton_);
    setTabOrder(okButton_, cancelButton_);
    connect(okButton_, &QPushButton::clicked, this, [this] { connectChosenPort(); });
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void PortSelectionDialog::setItems(const std::vector<std::string>& names, const std::string& preselect)
{
    for (QRadioButton* b : items_) {
        group_->removeButton(b);
        delete b;
    }
    items_.clear();
    for (QLabel* l : descriptions_) delete l;
    descriptions_.clear();
    // A port name wider than the designed list (a Linux path such as
    // /dev/serial/by-id/...) widens the list and the dialog: it is shown whole.
    // So does what the system knows of the adapters, beside their names, so
    // that two adapters can be told apart.
    int itemWidth = kDesignedGroupWidth - kItemLeft - kGroupRightRoom;
    int descriptionWidth = 0;
    std::vector<QLabel*> rowDescriptions;
    int index = 0;
    QWidget* previous = nullptr;
    for (const auto& name : names) {
        auto* b = new QRadioButton(QString::fromStdString(name), portList_);
        itemWidth = std::max(itemWidth, b->sizeHint().width());
        b->move(kItemLeft, 18 + kItemHeight * index);
        b->show();
        group_->addButton(b);
        items_.push_back(b);
        const PortDescription d = ctx_.ports.describe(name);
        const QString text = QString::fromStdString(PortDescriptionText(d));
        QLabel* description = nullptr;
        if (!text.isEmpty()) {
            description = new PortDescriptionLabel(text, b, portList_);
            descriptionWidth = std::max(descriptionWidth, description->sizeHint().width());
            description->show();
            descriptions_.push_back(description);
            b->setAccessibleDescription(text);
        }
        // The whole of it, with the name that stays with the adapter, in the hint.
        QString hint = text;
        if (!d.lastingName.empty() && d.lastingName != name) {
            hint += (hint.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(d.lastingName);
        }
        b->setToolTip(hint);
        if (description != nullptr) description->setToolTip(hint);
        rowDescriptions.push_back(description);
        // The list comes first in the tab order, as designed, then OK and Cancel.
        if (previous != nullptr) setTabOrder(previous, b);
        previous = b;
        ++index;
    }
    if (previous != nullptr) setTabOrder(previous, okButton_);
    for (QRadioButton* b : items_) {
        b->resize(itemWidth, kItemHeight);
    }
    const int descriptionLeft = kItemLeft + itemWidth + kDescriptionGap;
    for (std::size_t i = 0; i < rowDescriptions.size(); ++i) {
        if (rowDescriptions[i] == nullptr) continue;
        rowDescriptions[i]->setGeometry(descriptionLeft, items_[i]->y(), descriptionWidth, kItemHeight);
    }
    const int groupWidth = kItemLeft + itemWidth + (descriptionWidth > 0 ? kDescriptionGap + descriptionWidth : 0) +
                           kGroupRightRoom;
    portList_->resize(groupWidth, portList_->height());
    const int buttonsLeft = portList_->x() + groupWidth + kButtonsGap;
    okButton_->move(buttonsLeft, okButton_->y());
    cancelButton_->move(buttonsLeft, cancelButton_->y());
    clientWidth_ = std::max(kClientWidth, buttonsLeft + okButton_->width() + kRightMargin);
    setFixedSize(clientWidth_, height());
    const QString wanted = QString::fromStdString(preselect);
    for (QRadioButton* b : items_) {
        if (!wanted.isEmpty() && b->text().compare(wanted, Qt::CaseInsensitive) == 0) {
            b->setChecked(true);
            break;
        }
    }
}

QStringList PortSelectionDialog::items() const
{
    QStringList out;
    for (const QRadioButton* b : items_) out << b->text();
    return out;
}

int PortSelectionDialog::itemIndex() const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isChecked()) return static_cast<int>(i);
    }
    return -1;
}

void PortSelectionDialog::setItemIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(items_.size())) {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

void PortSelectionDialog::setClientHeight(int height)
{
    setFixedSize(clientWidth_, height);
}

void PortSelectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    layOutForItems();
}

void PortSelectionDialog::layOutForItems()
{
    portList_->setGeometry(portList_->x(), 4, portList_->width(),
                           kItemHeight * static_cast<int>(items_.size()) + kItemHeight);
    okButton_->move(okButton_->x(), 12);
    cancelButton_->move(cancelButton_->x(), okButton_->y() + okButton_->height() + kGap);
    const int needed = cancelButton_->y() + cancelButton_->height() + kGap;
    if (height() < needed) {
        setClientHeight(needed);
    }
    // The focus starts in the list, on the chosen port if there is one.
    const int chosen = itemIndex();
    if (!items_.empty()) {
        items_[static_cast<std::size_t>(chosen >= 0 ? chosen : 0)]->setFocus(Qt::TabFocusReason);
    }
}

void PortSelectionDialog::connectChosenPort()
{
    const int index = itemIndex();
    if (index >= 0) {
        {
            const DeviceWork work;
            SelectPort(ctx_, items_[static_cast<std::size_t>(index)]->text().toStdString());
        }
        emit portSelected();
    }
    accept();
}

}  // namespace vk47
