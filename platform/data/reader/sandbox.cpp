#include "data/reader/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "process/core_dumps.h"

#if defined(__SANITIZE_ADDRESS__)
#define READER_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READER_UNDER_SANITIZER 1
#endif
#endif

namespace reader_sandbox {
namespace {

[[noreturn]] void Fail(const char *what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    if (::setrlimit(resource, &limit) != 0)
        Fail("setrlimit");
}

// Landlock's interface past the ABI level of Debian 12's kernel headers.
constexpr std::uint64_t kAccessFsRefer = 1ull << 13;    // ABI 2
constexpr std::uint64_t kAccessFsTruncate = 1ull << 14; // ABI 3
constexpr std::uint64_t kAccessFsIoctlDev = 1ull << 15; // ABI 5
constexpr std::uint64_t kAccessNetBindTcp = 1ull << 0;  // ABI 4
constexpr std::uint64_t kAccessNetConnectTcp = 1ull << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0; // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;
constexpr int kRuleNetPort = 2;

struct RulesetAttributes {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};
struct PathBeneathAttributes {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));
struct NetPortAttributes {
    std::uint64_t allowedAccess;
    std::uint64_t port;
};

int LandlockAbi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

constexpr std::uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;

// Returns the ABI level applied, 0 when the kernel has no Landlock.
int ApplyLandlock(const Policy &policy) {
    const int abi = LandlockAbi();
    if (abi == 0)
        return 0;
    std::uint64_t fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1; // every right of ABI 1
    if (abi >= 2)
        fs |= kAccessFsRefer;
    if (abi >= 3)
        fs |= kAccessFsTruncate;
    if (abi >= 5)
        fs |= kAccessFsIoctlDev;
    RulesetAttributes attributes{fs, 0, 0};
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attributes.handledAccessNet = kAccessNetBindTcp | kAccessNetConnectTcp;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attributes;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0)
        Fail("landlock_create_ruleset");
    const auto allowRead = [ruleset](int fd) {
        PathBeneathAttributes rule{kReadFile, fd};
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
            rule.allowedAccess |= LANDLOCK_ACCESS_FS_READ_DIR;
        return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    };
    for (const int fd : policy.readableFiles) {
        if (!allowRead(fd))
            Fail("landlock_add_rule");
    }
    for (const auto &path : policy.readable) {
        // A link's rule is its target's: a read through the link reaches that.
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue; // what is not there cannot be read anyway
        const bool added = allowRead(fd);
        ::close(fd);
        if (!added)
            Fail("landlock_add_rule");
    }
    if (abi >= 4 && policy.network) {
        for (const auto port : policy.ports) {
            NetPortAttributes rule{kAccessNetConnectTcp, port};
            if (::syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) != 0)
                Fail("landlock_add_rule");
        }
    }
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0)
        Fail("landlock_restrict_self", error);
    return abi;
}

// One more layer that lets nothing be read but, under the sanitizers, their own maps.
bool ForbidReading() {
    if (LandlockAbi() == 0)
        return false;
    RulesetAttributes attributes{kReadFile | LANDLOCK_ACCESS_FS_READ_DIR, 0, 0};
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof(std::uint64_t), 0));
    if (ruleset < 0)
        Fail("landlock_create_ruleset");
#if defined(READER_UNDER_SANITIZER)
    if (const int self = ::open("/proc/self", O_PATH | O_CLOEXEC); self >= 0) {
        PathBeneathAttributes rule{kReadFile | LANDLOCK_ACCESS_FS_READ_DIR, self};
        const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(self);
        if (added != 0)
            Fail("landlock_add_rule");
    }
#endif
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0)
        Fail("landlock_restrict_self", error);
    return true;
}

class Filter {
public:
    Filter() : context_(seccomp_init(SCMP_ACT_ALLOW)) {
        if (!context_)
            Fail("seccomp_init", ENOMEM);
    }
    ~Filter() { seccomp_release(context_); }
    template <typename... Comparisons> void Deny(int syscall, Comparisons... comparisons) {
        const int error = seccomp_rule_add(context_, SCMP_ACT_ERRNO(EPERM), syscall,
                                           unsigned(sizeof...(comparisons)), comparisons...);
        if (error != 0)
            Fail("seccomp_rule_add", -error);
    }
    void Load() {
        if (const int error = seccomp_load(context_); error != 0)
            Fail("seccomp_load", -error);
    }

private:
    scmp_filter_ctx context_;
};

void ApplySeccomp(const Policy &policy) {
    Filter filter;
    for (int call :
         {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(process_vm_readv),
          SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd),
          SCMP_SYS(pidfd_send_signal), SCMP_SYS(tkill),
          // io_uring does its work where no filter sees it.
          SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(creat),
          SCMP_SYS(openat2), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(link), SCMP_SYS(linkat),
          SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename),
          SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir),
          SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
          SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr),
          SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr),
          SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(mount),
          SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
          SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(keyctl),
          SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(init_module), SCMP_SYS(finit_module),
          SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(reboot), SCMP_SYS(swapon),
          SCMP_SYS(swapoff), SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at),
          SCMP_SYS(fanotify_init), SCMP_SYS(socketpair), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
          SCMP_SYS(accept4)})
        filter.Deny(call);
    // The result file is made before the filter; the one that may be cut to size is that one, and only
    // shrunk, for the file size limit forbids growing any.
    filter.Deny(SCMP_SYS(memfd_create));
    if (policy.resultFile < 0)
        filter.Deny(SCMP_SYS(ftruncate));
    else
        filter.Deny(SCMP_SYS(ftruncate), SCMP_A0(SCMP_CMP_NE, scmp_datum_t(policy.resultFile)));
#ifndef READER_UNDER_SANITIZER
    // LeakSanitizer stops the process's threads with ptrace at its exit.
    filter.Deny(SCMP_SYS(ptrace));
#endif
    // Opening for writing, making or emptying a file.
    for (const scmp_datum_t flag : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT),
                                    scmp_datum_t(O_TRUNC), scmp_datum_t(O_APPEND)}) {
        filter.Deny(SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        filter.Deny(SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    // Signals for itself only: the program that started it is out of reach.
    const auto self = scmp_datum_t(::getpid());
    filter.Deny(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, self));
    filter.Deny(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, self));
    filter.Deny(SCMP_SYS(rt_sigqueueinfo), SCMP_A0(SCMP_CMP_NE, self));
    filter.Deny(SCMP_SYS(rt_tgsigqueueinfo), SCMP_A0(SCMP_CMP_NE, self));
    if (!policy.network) {
        filter.Deny(SCMP_SYS(socket));
        filter.Deny(SCMP_SYS(connect));
    } else {
        // A server is reached over a local socket or IP; no other family (netlink, packet).
        filter.Deny(SCMP_SYS(socket), SCMP_A0(SCMP_CMP_GT, scmp_datum_t(AF_INET6)));
        for (int family = 0; family < AF_INET6; ++family) {
            if (family != AF_UNIX && family != AF_INET)
                filter.Deny(SCMP_SYS(socket), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(family)));
        }
    }
    filter.Load();
}

struct CapabilityHeader {
    std::uint32_t version;
    int pid;
};
struct CapabilitySets {
    std::uint32_t effective, permitted, inheritable;
};

// Started by a host that runs as root (sshd, sudo, a greeter): the user id stays, and of the capabilities
// only reading and searching past permissions (a database file kept for a group root is not in, a
// server's socket in a folder of the server's user), which Landlock confines to what the reader may read
// where the kernel has it, and which a server's reader gives up once connected. No other, in any set, nor
// can one come back: no writing past permissions, no signal or trace of others, no raw socket, no mount.
void DropCapabilities() {
    if (::geteuid() != 0 && ::getuid() != 0)
        return;
    for (int capability = 0; capability <= 63; ++capability) {
        if (capability != CAP_DAC_READ_SEARCH && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
            errno != EINVAL)
            Fail("prctl(PR_CAPBSET_DROP)");
    }
    // Ambient capabilities go with the permitted ones; the kernel wants no libcap for this.
    CapabilityHeader header{_LINUX_CAPABILITY_VERSION_3, 0};
    constexpr std::uint32_t kKept = 1u << CAP_DAC_READ_SEARCH;
    CapabilitySets sets[2] = {{kKept, kKept, 0}, {0, 0, 0}};
    if (::syscall(SYS_capset, &header, sets) != 0)
        Fail("capset");
}

// The bounding set keeps CAP_DAC_READ_SEARCH (dropping it there takes CAP_SETPCAP, gone already); with no
// new privileges and no exec it cannot come back from there.
void DropLastCapability() {
    if (::geteuid() != 0 && ::getuid() != 0)
        return;
    CapabilityHeader header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilitySets sets[2] = {{0, 0, 0}, {0, 0, 0}};
    if (::syscall(SYS_capset, &header, sets) != 0)
        Fail("capset");
}

} // namespace

void LimitProcess() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        Fail("prctl(PR_SET_NO_NEW_PRIVS)");
    DropCapabilities();
    process::ForbidCoreDumps();
    // Every write to a file fails (EFBIG) rather than ending the reader.
    ::signal(SIGXFSZ, SIG_IGN);
    Limit(RLIMIT_FSIZE, 0, 0);
    Limit(RLIMIT_NOFILE, 64, 64);
    // A reader serves a whole run; one that nears its processor time retires between statements (see the
    // reader's loop), one that crosses it inside a statement is ended.
    Limit(RLIMIT_CPU, 3600, 3610);
#ifndef READER_UNDER_SANITIZER
    // The sanitizers reserve terabytes of address space for their shadow.
    Limit(RLIMIT_AS, rlim_t(4) << 30, rlim_t(4) << 30);
#endif
}

std::string Restrict(const Policy &policy) {
    const int abi = ApplyLandlock(policy);
    ApplySeccomp(policy);
    return (abi ? "landlock-abi-" + std::to_string(abi) + " " : std::string()) + "seccomp";
}

std::string GiveUpReading(bool searchFolders) {
    const bool sealed = ForbidReading();
    if (!sealed || !searchFolders)
        DropLastCapability();
    return sealed ? "reads-sealed" : "";
}

} // namespace reader_sandbox
