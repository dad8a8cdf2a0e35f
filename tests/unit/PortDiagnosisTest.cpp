// The words for a port that Linux keeps from the user, for the cases a test
// machine cannot set up: a user added to the group after logging in, a
// process of another user in the lock file, a running ModemManager whose
// descriptors are hidden. (The cases it can set up run for real in
// integration/CtlTest.cpp.)

#include <gtest/gtest.h>

#include "platform/PortDiagnosis.h"

using namespace vk47;

namespace {

// The three flags say, in order, whether the port's group may read and write it, whether this
// session has that group, and whether the user is entered in it. False then true for the last two
// is the user added after logging in. The last two rows have the same three flags, all false: only
// the empty owner and group of the unreadable file turn the sentence into an empty one.
TEST(PortDiagnosisTest, APermissionRefusalNamesTheGroupAndWhatToDo)
{
    // The facts are filled in by position, and three neighbouring flags would swap without a
    // compile error, so a change to the member order of PermissionFacts must be carried into these
    // rows.
    struct Case {
        const char* name;
        PermissionFacts facts;
        const char* words;
    } cases[] = {
        {"not in the group",
         {"/dev/ttyUSB0", "root", "dialout", true, false, false},
         "permission denied: /dev/ttyUSB0 belongs to group dialout; add yourself with "
         "`sudo usermod -aG dialout $USER` and log in again"},
        {"added, but this session began before",
         {"/dev/ttyACM0", "root", "uucp", true, false, true},
         "permission denied: /dev/ttyACM0 belongs to group uucp, which you were added to after this session began; "
         "log in again (or run `newgrp uucp`)"},
        {"in the group, refused all the same",
         {"/dev/ttyUSB0", "root", "plugdev", true, true, true},
         "permission denied: /dev/ttyUSB0 belongs to group plugdev, which this session has; an access control list "
         "or a security policy refuses it"},
        {"its group may not use it",
         {"/dev/pts/3", "root", "tty", false, false, false},
         "permission denied: only root may use /dev/pts/3 (its group tty may not read and write it)"},
        {"the file could not be read", {"/dev/ttyUSB9", "", "", false, false, false}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PermissionWords(c.facts), c.words);
    }
}

// Process number 0 stands for a lock file that names no process. With a number, the flag after it
// decides: 4711 with true is a live holder, 4711 with false a stale lock with advice to remove it.
// Programs that are merely running are worded as a possibility.
TEST(PortDiagnosisTest, APortInUseNamesWhoHoldsItAsFarAsTheSystemShows)
{
    const std::string lock = "/var/lock/LCK..ttyUSB0";
    // The words are a std::string here because several rows are joined with the lock path at run
    // time.
    struct Case {
        const char* name;
        InUseFacts facts;
        std::string words;
    } cases[] = {
        {"holders seen in /proc",
         {{{812, "ModemManager"}, {4711, "minicom"}}, "", 0, false, "", {}},
         "in use by ModemManager (pid 812), minicom (pid 4711)"},
        {"a lock file of a running process",
         {{}, lock, 4711, true, "minicom", {}},
         "locked by minicom (pid 4711), through " + lock},
        {"a stale lock file",
         {{}, lock, 4711, false, "", {}},
         "locked by a stale lock file: " + lock + " was left by process 4711, which has ended; remove it with "
         "`sudo rm " + lock + "`"},
        {"a lock file that names no process",
         {{}, lock, 0, false, "", {}},
         "locked by the lock file " + lock + ", which names no process; if no program uses the port, remove it "
         "with `sudo rm " + lock + "`"},
        {"nothing seen, ModemManager running",
         {{}, "", 0, false, "", {"ModemManager"}},
         "in use or locked; ModemManager is running and may have taken it"},
        {"nothing seen, two takers running",
         {{}, "", 0, false, "", {"brltty", "ModemManager"}},
         "in use or locked; brltty and ModemManager are running and may have taken it"},
        {"nothing seen at all", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InUseWords(c.facts), c.words);
    }
}

}  // namespace
