#include "ui/COM_List.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/UiStyle.h"
#include "device/PortDiscovery.h"

namespace vk47 {

namespace {

constexpr int kClientWidth = 236;
constexpr int kItemHeight = 22;
constexpr int kGap = 4;

}  // namespace

TForm2::TForm2(DeviceContext& ctx, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedDialogFrame),
      ctx_(ctx)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Port selection"));
    setFont(UiFont(13));
    setFixedSize(kClientWidth, 110);

    RgCOMlist = new QGroupBox(QStringLiteral("Port list"), this);
    RgCOMlist->setGeometry(8, 4, 117, 41);
    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setGeometry(144, 12, 75, 25);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setGeometry(144, 43, 75, 25);
    for (QPushButton* b : {BtnOK, BtnCancel}) {
        b->setAutoDefault(false);
    }
    setTabOrder(RgCOMlist, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TForm2::SetItems(const std::vector<std::string>& names, const std::string& preselect)
{
    for (QRadioButton* b : items_) {
        delete b;
    }
    items_.clear();
    auto* group = new QButtonGroup(RgCOMlist);  // one choice at a time
    group->setExclusive(true);
    int index = 0;
    for (const auto& name : names) {
        auto* b = new QRadioButton(QString::fromStdString(name), RgCOMlist);
        b->setGeometry(8, 18 + kItemHeight * index, RgCOMlist->width() - 12, kItemHeight);
        b->show();
        group->addButton(b);
        items_.push_back(b);
        ++index;
    }
    const QString wanted = QString::fromStdString(preselect);
    for (QRadioButton* b : items_) {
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
    if (index >= 0 && index < static_cast<int>(items_.size())) {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

void TForm2::SetClientHeight(int height)
{
    setFixedSize(kClientWidth, height);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TForm2::FormActivate()
{
    RgCOMlist->setGeometry(RgCOMlist->x(), 4, RgCOMlist->width(),
                           kItemHeight * static_cast<int>(items_.size()) + kItemHeight);
    BtnOK->move(BtnOK->x(), 12);
    BtnCancel->move(BtnCancel->x(), BtnOK->y() + BtnOK->height() + kGap);
    const int needed = BtnCancel->y() + BtnCancel->height() + kGap;
    if (height() < needed) {
        SetClientHeight(needed);
    }
}

void TForm2::BtnOKClick()
{
    const int index = ItemIndex();
    if (index >= 0) {
        SelectPort(ctx_, items_[static_cast<std::size_t>(index)]->text().toStdString());
    }
    accept();
}

void TForm2::BtnCancelClick()
{
    reject();
}

}  // namespace vk47
