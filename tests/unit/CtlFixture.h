#pragma once

// What the tests of vk47ctl's commands share: the lines a run prints, and
// the stop request and signal handlers put back after each test (a write
// defers SIGINT, SIGTERM and SIGHUP).

#include <csignal>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Ctl.h"
#include "CtlReport.h"
#include "CtlSignals.h"
#include "DeviceModel.h"
#include "Virtual.h"

namespace vk47::test {

class CtlFixture : public ::testing::Test {
public:
    std::vector<std::string> out;  // the result lines of the last run
    std::vector<std::string> err;  // its message lines

protected:
    void SetUp() override { ctl::ClearStopRequest(); }
    void TearDown() override
    {
        ctl::ClearStopRequest();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
        std::signal(SIGHUP, SIG_DFL);
#endif
    }
    // A console for the next run: what it prints goes to out and err, emptied first.
    ctl::Console capture()
    {
        out.clear();
        err.clear();
        ctl::Console console;
        console.out = [this](const std::string& line) { out.push_back(line); };
        console.err = [this](const std::string& line) { err.push_back(line); };
        return console;
    }
};

// vk47ctl on the virtual line: one port whose device holds the default
// encoder (attached by the test), today 2026-12-17, a folder for files.
class CtlLineFixture : public CtlFixture {
public:
    VirtualClock clock;
    VirtualHost host{clock};
    VirtualPortSystem ports{clock};
    sim::DeviceModel device;
    QTemporaryDir dir;

protected:
    void SetUp() override
    {
        CtlFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        device.eeprom = sim::DeviceModel::defaultImage();
        host.todayDate = {2026, 12, 17};
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    void addPort() { ports.add("COM4", &device); }
    int run(const std::vector<std::string>& args) { return ctl::Run(args, ctl::Environment{host, ports, capture()}); }
};

}  // namespace vk47::test
