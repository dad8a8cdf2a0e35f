// vk47ctl's tests need Qt Core's application object: the record stores load
// Qt's SQL drivers through it. No display.

#include <QCoreApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
