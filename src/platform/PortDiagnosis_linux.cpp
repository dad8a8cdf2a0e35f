#include "platform/PortDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk47 {

namespace {

namespace fs = std::filesystem;

// The programs that take serial adapters for themselves when they run:
// brltty claims some USB serial chips for braille displays, ModemManager
// opens every new port to see whether a modem answers.
const char* const kPortTakers[] = {"brltty", "ModemManager"};

std::string Quoted(const std::string& command)
{
    return "`" + command + "`";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Each entry of a folder; an unreadable folder has none. Entries of /proc
// come and go while it is read: nothing here throws.
void ForEachEntry(const std::string& folder, const std::function<bool(const fs::path&)>& visit)
{
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        if (!visit(it->path())) return;
    }
}

bool IsPid(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pids of /proc, this process's left out.
std::vector<int> OtherPids()
{
    std::vector<int> pids;
    const int self = static_cast<int>(::getpid());
    ForEachEntry("/proc", [&](const fs::path& entry) {
        const std::string name = entry.filename().string();
        if (IsPid(name) && name.size() <= 9 && std::stoi(name) != self) pids.push_back(std::stoi(name));
        return true;
    });
    return pids;
}

bool ProcessRuns(int pid)
{
    // A process of another user answers "not permitted": it runs.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string UserName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* gr = ::getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

bool SessionHasGroup(gid_t gid)
{
    if (::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the user this process runs as is listed in the group (in the group
// database, which a session reads only when it begins).
bool UserListedInGroup(gid_t gid)
{
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw == nullptr) return false;
    const std::string user = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    int n = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(static_cast<std::size_t>(n));
        int count = n;
        if (::getgrouplist(user.c_str(), primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        n = count > n ? count : n * 2;
    }
    return false;
}

PermissionFacts ReadPermissionFacts(const std::string& device)
{
    PermissionFacts f;
    f.device = device;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return f;
    f.owner = UserName(st.st_uid);
    f.group = GroupName(st.st_gid);
    f.groupMayUse = st.st_gid != 0 && (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
    f.inGroupNow = SessionHasGroup(st.st_gid);
    f.memberOfGroup = UserListedInGroup(st.st_gid);
    return f;
}

// The pid a lock file names: its first line, as Qt's lock files and the
// UUCP ones (a right-aligned decimal) both begin; 0 when there is none.
int LockFilePid(const std::string& path)
{
    std::string line = FirstLine(ReadText(path));
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!IsPid(line) || line.size() > 9) return 0;
    return std::stoi(line);
}

}  // namespace

std::string PermissionWords(const PermissionFacts& f)
{
    const std::string head = std::string(OpenFailureName(OpenFailure::PermissionDenied)) + ": ";
    if (f.group.empty()) return {};
    if (!f.groupMayUse) {
        return head + "only " + f.owner + " may use " + f.device + " (its group " + f.group +
               " may not read and write it)";
    }
    const std::string belongs = head + f.device + " belongs to group " + f.group;
    if (f.inGroupNow) {
        // The group would do: something beyond the file's mode refuses.
        return belongs + ", which this session has; an access control list or a security policy refuses it";
    }
    if (f.memberOfGroup) {
        return belongs + ", which you were added to after this session began; log in again (or run " +
               Quoted("newgrp " + f.group) + ")";
    }
    return belongs + "; add yourself with " + Quoted("sudo usermod -aG " + f.group + " $USER") +
           " and log in again";
}

std::string InUseWords(const InUseFacts& f)
{
    if (!f.holders.empty()) {
        std::string text = "in use by ";
        for (std::size_t i = 0; i < f.holders.size(); ++i) {
            text += (i > 0 ? ", " : "") + f.holders[i].program + " (pid " + std::to_string(f.holders[i].pid) + ")";
        }
        return text;
    }
    if (!f.lockFile.empty()) {
        const std::string remove = "remove it with " + Quoted("sudo rm " + f.lockFile);
        if (f.lockPid == 0) {
            return "locked by the lock file " + f.lockFile + ", which names no process; if no program uses the port, " +
                   remove;
        }
        if (!f.lockPidRuns) {
            return "locked by a stale lock file: " + f.lockFile + " was left by process " +
                   std::to_string(f.lockPid) + ", which has ended; " + remove;
        }
        return "locked by " + (f.lockProgram.empty() ? std::string("process") : f.lockProgram) + " (pid " +
               std::to_string(f.lockPid) + "), through " + f.lockFile;
    }
    if (!f.takers.empty()) {
        std::string running;
        for (std::size_t i = 0; i < f.takers.size(); ++i) running += (i > 0 ? " and " : "") + f.takers[i];
        return std::string(OpenFailureName(OpenFailure::InUse)) + "; " + running +
               (f.takers.size() > 1 ? " are" : " is") + " running and may have taken it";
    }
    return {};
}

std::string DiagnoseOpenFailure(const std::string& device, OpenFailure kind)
{
    switch (kind) {
    case OpenFailure::PermissionDenied:
        return PermissionWords(ReadPermissionFacts(device));
    case OpenFailure::InUse: {
        InUseFacts f;
        f.holders = ProcessesHolding(device);
        if (f.holders.empty()) {
            f.lockFile = LockFileOf(device);
            if (!f.lockFile.empty()) {
                f.lockPid = LockFilePid(f.lockFile);
                f.lockPidRuns = ProcessRuns(f.lockPid);
                if (f.lockPidRuns) f.lockProgram = ProgramOf(f.lockPid);
            }
            f.takers = RunningPortTakers();
        }
        return InUseWords(f);
    }
    case OpenFailure::None:
    case OpenFailure::NotFound:
    case OpenFailure::Other:
        break;
    }
    return {};
}

std::vector<PortHolder> ProcessesHolding(const std::string& device)
{
    std::vector<PortHolder> holders;
    for (const int pid : OtherPids()) {
        // Another user's descriptors cannot be read: that process is not seen.
        ForEachEntry("/proc/" + std::to_string(pid) + "/fd", [&](const fs::path& fd) {
            std::error_code unreadable;
            if (fs::read_symlink(fd, unreadable).string() != device) return true;
            holders.push_back({pid, ProgramOf(pid)});
            return false;
        });
    }
    return holders;
}

std::string ProgramOf(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm = FirstLine(ReadText(proc + "/comm"));
    // The kernel keeps 15 characters of the name; the command line may hold it whole.
    const std::string cmdline = ReadText(proc + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const std::string base = argv0.substr(argv0.find_last_of('/') + 1);
    if (!comm.empty() && base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
    return comm;
}

std::string LockFileOf(const std::string& device)
{
    // Where Qt's serial port puts it: the first of these folders that can be
    // read and either holds the file or can be written, under the device's
    // name below /dev with '/' as '_'.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::vector<std::string> folders = {
        "/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp", "/var/lock/lockdev",
        "/run/lock", QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString()};
    for (const std::string& folder : folders) {
        const std::string path = folder + "/LCK.." + name;
        if (::access(folder.c_str(), R_OK) != 0) continue;
        const bool exists = ::access(path.c_str(), F_OK) == 0;
        if (exists) return path;
        if (::access(folder.c_str(), W_OK) == 0) return {};  // Qt's choice, and it holds no lock
    }
    return {};
}

std::vector<std::string> RunningPortTakers()
{
    std::vector<std::string> running;
    for (const int pid : OtherPids()) {
        const std::string comm = FirstLine(ReadText("/proc/" + std::to_string(pid) + "/comm"));
        for (const char* taker : kPortTakers) {
            if (comm == taker && std::find(running.begin(), running.end(), comm) == running.end()) {
                running.push_back(comm);
            }
        }
    }
    return running;
}

std::string ByIdName(const std::string& device)
{
    std::string name;
    ForEachEntry("/dev/serial/by-id", [&](const fs::path& link) {
        std::error_code unresolved;
        if (fs::canonical(link, unresolved).string() != device) return true;
        name = link.string();
        return false;
    });
    return name;
}

}  // namespace vk47
