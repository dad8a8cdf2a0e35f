#pragma once

// A test with the device model served on a real pseudo-terminal, whose path
// the port listing shows through VK47_PORTS, and the real serial line and
// port system with a host that records warnings.

#include <functional>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

#include "PtyServer.h"
#include "QtSupport.h"
#include "device/DeviceContext.h"
#include "platform/QtPortSystem.h"

namespace vk47::test {

class PtyFixture : public ::testing::Test {
protected:
    sim::DeviceModel model;
    sim::PtyServer server{model};
    RecordingQtHost host;
    QtPortSystem ports;
    SharedState state;
    DeviceContext ctx{state, host, ports};
    std::string path;

    void SetUp() override
    {
        model.eeprom = sim::DeviceModel::defaultImage();
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        path = server.portPath();
        qputenv("VK47_PORTS", QByteArray::fromStdString(path));
    }
    // Back to no port at all: no test lists the machine's own ports.
    void TearDown() override { qputenv("VK47_PORTS", QByteArray()); }
    // Runs f with the model locked against the thread that serves it.
    void with(const std::function<void(sim::DeviceModel&)>& f) { server.withModel(f); }

    // The port under a name of its own, as a USB adapter's device node, and
    // the only port listed. unplug() hangs the terminal up and the name
    // vanishes with it: a freed pseudo-terminal number may at once belong to
    // another test's simulator, which must not answer in the adapter's place.
    std::string adapterPort()
    {
        adapter = links.filePath(QStringLiteral("adapter")).toStdString();
        EXPECT_TRUE(QFile::link(QString::fromStdString(path), QString::fromStdString(adapter)));
        qputenv("VK47_PORTS", QByteArray::fromStdString(adapter));
        return adapter;
    }
    void unplug()
    {
        server.hangUp();
        QFile::remove(QString::fromStdString(adapter));
    }
    QTemporaryDir links;
    std::string adapter;
};

}  // namespace vk47::test
