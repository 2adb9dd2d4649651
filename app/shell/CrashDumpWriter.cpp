// Minidump writer for fatal signals and requests; everything after installation is async-signal-safe.
#include "shell/CrashDumpWriter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/random.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// The C library's record of the initial stack pointer.
extern "C" void* __libc_stack_end;

#if !defined(__x86_64__)
#error "CrashDumpWriter records x86-64 register contexts only"
#endif

namespace {

// ---- Minidump file format (little-endian, as documented for minidumpapiset) ----

constexpr std::uint32_t kMinidumpSignature = 0x504d444d; // "MDMP"
constexpr std::uint32_t kMinidumpVersion = 0xa793;

// Stream type numbers placed in the directory entries. The small ones are the standard thread,
// module, memory, exception, system and misc streams; the four large ones are the Linux-specific
// types that writeDump fills from /proc files.
constexpr std::uint32_t kStreamThreadList = 3;
constexpr std::uint32_t kStreamModuleList = 4;
constexpr std::uint32_t kStreamMemoryList = 5;
constexpr std::uint32_t kStreamException = 6;
constexpr std::uint32_t kStreamSystemInfo = 7;
constexpr std::uint32_t kStreamMiscInfo = 15;
constexpr std::uint32_t kStreamLinuxProcStatus = 0x47670004;
constexpr std::uint32_t kStreamLinuxCmdLine = 0x47670006;
constexpr std::uint32_t kStreamLinuxAuxv = 0x47670008;
constexpr std::uint32_t kStreamLinuxMaps = 0x47670009;
// Size of the fixed directory array in writeDump. At most ten streams are added (three lists,
// exception, system info, misc info and the four /proc texts), so two entries stay zero; addStream
// drops a stream past this count instead of overflowing.
constexpr std::uint32_t kMaxStreams = 12;

// Values copied into MdSystemInfo by collectSystemInfo and into MdMiscInfo.flags1; the misc flag
// says only processId is filled in.
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kMiscInfoProcessId = 1;
// Written as the first four bytes of each module's CodeView record, directly followed by the
// build-id bytes that readBuildId returns.
constexpr std::uint32_t kCodeViewElfBuildId = 0x4270454c; // "LEpB" on disk
// Exception code of a dump that was asked for rather than caused by a signal.
constexpr std::uint32_t kExceptionDumpRequested = 0xffffffff;

// Bits of MdContextAmd64.contextFlags, each naming a part of the record that holds real values. A
// record with only the architecture bit, as writeDump writes for threads it could not stop, claims
// no valid register.
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr std::uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr std::uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr std::uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;
// Leaves out the segments bit: the signal context carries no ds or es, so only contexts taken
// through ptrace add kContextSegments.
constexpr std::uint32_t kContextFull = kContextControl | kContextInteger | kContextFloatingPoint;

// Byte count and file offset (RVA) of a block in the dump; DumpFile::reserve keeps every offset
// below 4 GiB so it fits 32 bits.
struct MdLocation {
    std::uint32_t dataSize;
    std::uint32_t rva;
};

// An address range of the dumped process together with where its copied bytes lie in the file.
struct MdMemoryDescriptor {
    std::uint64_t startOfMemoryRange;
    MdLocation memory;
};

// Fixed 32-byte record at offset 0; writeDump fills it in last, once the stream count and the
// directory offset are known.
struct MdHeader {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t numberOfStreams;
    std::uint32_t streamDirectoryRva;
    std::uint32_t checkSum;
    std::uint32_t timeDateStamp;
    std::uint64_t flags;
};

struct MdDirectory {
    std::uint32_t streamType;
    MdLocation location;
};

// One entry of the thread list, which is a 32-bit count followed by these entries; teb and the
// priority fields stay zero here.
struct MdThread {
    std::uint32_t threadId;
    std::uint32_t suspendCount;
    std::uint32_t priorityClass;
    std::uint32_t priority;
    std::uint64_t teb;
    MdMemoryDescriptor stack;
    MdLocation threadContext;
};

// Only the code, flags and address are filled in; exceptionRecord and exceptionInformation stay
// zero.
struct MdException {
    std::uint32_t exceptionCode;
    std::uint32_t exceptionFlags;
    std::uint64_t exceptionRecord;
    std::uint64_t exceptionAddress;
    std::uint32_t numberParameters;
    std::uint32_t unusedAlignment;
    std::uint64_t exceptionInformation[15];
};

// The alignment word keeps exceptionRecord's 64-bit fields on an 8-byte boundary, giving the 168
// bytes asserted below.
struct MdExceptionStream {
    std::uint32_t threadId;
    std::uint32_t alignment;
    MdException exceptionRecord;
    MdLocation threadContext;
};

// Built once by collectSystemInfo at installation; only csdVersionRva changes per dump, and only
// on a copy taken in writeDump.
struct MdSystemInfo {
    std::uint16_t processorArchitecture;
    std::uint16_t processorLevel;
    std::uint16_t processorRevision;
    std::uint8_t numberOfProcessors;
    std::uint8_t productType;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    std::uint32_t csdVersionRva;
    std::uint16_t suiteMask;
    std::uint16_t reserved2;
    std::uint32_t vendorId[3];
    std::uint32_t versionInformation;
    std::uint32_t featureInformation;
    std::uint32_t amdExtendedCpuFeatures;
};

// sizeOfInfo tells a reader which variant of the record it holds; writeDump sets it to these 24
// bytes.
struct MdMiscInfo {
    std::uint32_t sizeOfInfo;
    std::uint32_t flags1;
    std::uint32_t processId;
    std::uint32_t processCreateTime;
    std::uint32_t processUserTime;
    std::uint32_t processKernelTime;
};

#pragma pack(push, 4)
// Packed to 4 bytes: otherwise reserved0 would be padded onto an 8-byte boundary, giving 112 bytes
// instead of the 108 the assertion below requires.
struct MdModule {
    std::uint64_t baseOfImage;
    std::uint32_t sizeOfImage;
    std::uint32_t checkSum;
    std::uint32_t timeDateStamp;
    std::uint32_t moduleNameRva;
    std::uint32_t versionInfo[13];
    MdLocation cvRecord;
    MdLocation miscRecord;
    std::uint64_t reserved0;
    std::uint64_t reserved1;
};
#pragma pack(pop)

struct MdUint128 {
    std::uint64_t low;
    std::uint64_t high;
};

// Written as raw bytes into the dump for each thread. The offsets of rip (248) and fltSave (256)
// and the total of 1232 bytes are checked below. vectorRegister and the debug fields are never set
// and stay zero.
struct MdContextAmd64 {
    std::uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
    std::uint32_t contextFlags;
    std::uint32_t mxCsr;
    std::uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
    std::uint32_t eFlags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t fltSave[512]; // FXSAVE image, the layout the kernel and ptrace hand out too
    MdUint128 vectorRegister[26];
    std::uint64_t vectorControl;
    std::uint64_t debugControl, lastBranchToRip, lastBranchFromRip, lastExceptionToRip, lastExceptionFromRip;
};

// Records are written byte for byte with no per-field encoding, so any change of padding or field
// size must break the build here rather than produce unreadable dumps.
static_assert(sizeof(MdHeader) == 32, "minidump header");
static_assert(sizeof(MdDirectory) == 12, "stream directory entry");
static_assert(sizeof(MdThread) == 48, "thread entry");
static_assert(sizeof(MdExceptionStream) == 168, "exception stream");
static_assert(sizeof(MdSystemInfo) == 56, "system info");
static_assert(sizeof(MdMiscInfo) == 24, "misc info");
static_assert(sizeof(MdModule) == 108, "module entry");
static_assert(offsetof(MdContextAmd64, rip) == 248, "CONTEXT_AMD64 rip");
static_assert(offsetof(MdContextAmd64, fltSave) == 256, "CONTEXT_AMD64 FltSave");
static_assert(sizeof(MdContextAmd64) == 1232, "CONTEXT_AMD64");
// Lets contextFromPtrace copy the ptrace floating-point block into fltSave with one memcpy of
// exactly 512 bytes.
static_assert(sizeof(user_fpregs_struct) == 512, "FXSAVE image");

// ---- Sizes of everything the handler works in; all of it is allocated at installation ----

constexpr std::size_t kMaxPath = 4096;
// Room for one read of /proc/self/maps per dump; a longer listing is cut at 2 MiB, and the regions
// past the cut are neither parsed nor written.
constexpr std::size_t kMapsCapacity = 2u << 20;
// Caps of the fixed arrays in the workspace; entries past a cap are left out of the dump without
// an error.
constexpr std::size_t kMaxRegions = 16384;
constexpr std::size_t kMaxModules = 4096;
constexpr std::size_t kMaxThreads = 1024;
// Only this many threads besides the dumping one get registers and a stack; later ones appear in
// the thread list with an empty context.
constexpr std::size_t kMaxCapturedThreads = 128;
// Stack kept per thread: low is at most kRedZone below the stack pointer, and the range is then
// capped at kStackCapture + kRedZone bytes in all.
constexpr std::size_t kStackCapture = 64 * 1024;
constexpr std::size_t kRedZone = 128; // leaf functions keep locals below rsp
constexpr std::size_t kTextCapacity = 64 * 1024;
constexpr std::size_t kScratchCapacity = 64 * 1024;
// Alternate signal stack made per thread by prepareCurrentThread; the handler runs on it, so a
// thread whose own stack overflowed still has room to write the dump.
constexpr std::size_t kAltStackSize = 128 * 1024;
// Counted in 1 ms sleeps of the wait loop in captureOtherThreads, so the real wait is at least
// five seconds.
constexpr int kCaptureTimeoutMs = 5000;

// Signals whose handler writes a dump; restoreDefaultActions and uninstall walk the same list, and
// Workspace::previous is indexed in this order.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// Bits set from the first three characters of a maps line's permission field.
enum : std::uint32_t { PermRead = 1, PermWrite = 2, PermExec = 4 };

// One parsed line of /proc/self/maps. The path is not copied: pathOffset and pathLength point into
// Workspace::maps, so a region means something only together with the text it was parsed from.
struct Region {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t offset;
    std::uint32_t pathOffset;
    std::uint32_t pathLength;
    std::uint32_t perms;
};

// Filled by the capture child in memory shared with the parent.
struct ThreadCapture {
    // Set to 1 by the child only after the registers were read. The parent looks at it only after
    // the child has ended or been killed, and 0 makes writeDump treat the thread's registers as
    // unknown.
    std::atomic<std::int32_t> complete;
    std::int32_t tid;
    user_regs_struct regs;
    user_fpregs_struct fpregs;
    // stackSize counts the bytes actually copied, which can be fewer than the range stackRange
    // gave when a page could not be read; 0 with stackStart 0 means no stack was kept.
    std::uint64_t stackStart;
    std::uint64_t stackSize;
    std::uint8_t stack[kStackCapture + kRedZone];
};

// Which thread is writing a dump (0: none); serialises crashing threads and requests.
std::atomic<int> g_dumpOwner{0};
// The signal a crash dump is being written for, so a fault inside the writer ends with it.
std::atomic<int> g_fatalSignal{0};
// The writer whose handlers are installed. handleSignal takes its workspace from here, and
// uninstall clears it only when it still names that writer.
std::atomic<CrashDumpWriter*> g_activeWriter{nullptr};

// Thread and process ids straight from the kernel through raw system calls.
pid_t currentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}
pid_t currentPid() {
    return static_cast<pid_t>(syscall(SYS_getpid));
}

// Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}. A signal can
// end the sleep early; every caller sleeps in a loop that checks its condition again.
void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Puts SIG_DFL back for every handled signal, so the next delivery of any of them ends the process
// instead of entering handleSignal again.
void restoreDefaultActions() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo : kFatalSignals)
        sigaction(signo, &sa, nullptr);
}

// Used when the dump writer faults itself. The signal being handled is blocked inside its handler,
// so it is unblocked before tgkill sends it to this thread under the default action. Should the
// process survive that, exit_group ends it with 128 plus the signal number, e.g. 139 for SIGSEGV
// (11), and pause keeps the function from returning.
[[noreturn]] void endProcessBySignal(int signo) {
    restoreDefaultActions();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    syscall(SYS_tgkill, currentPid(), currentTid(), signo);
    syscall(SYS_exit_group, 128 + signo);
    for (;;)
        pause();
}

// Appends text at index at, always leaving room for the terminator, and returns the new end for
// the next call; text that does not fit is cut. Example: capacity 8, at 5, text "abcd" copies
// "ab", writes the terminator at 7 and returns 7.
std::size_t copyString(char* out, std::size_t capacity, std::size_t at, const char* text) {
    while (*text && at + 1 < capacity)
        out[at++] = *text++;
    out[at < capacity ? at : capacity - 1] = '\0';
    return at;
}

// Reads until end of file, an error or a full buffer, and returns the byte count, or 0 when the
// file cannot be opened. /proc files can arrive in several short reads, hence the loop. The buffer
// is not terminated.
std::size_t readWholeFile(const char* path, char* buffer, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t length = 0;
    while (length < capacity) {
        const ssize_t n = read(fd, buffer + length, capacity - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    return length;
}

// GRND_NONBLOCK makes getrandom fail instead of waiting when the kernel pool is not yet ready. Any
// error or a zero count returns false, possibly after part of out was filled, and the caller then
// falls back.
bool fillRandom(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const long n = syscall(SYS_getrandom, out + done, size - done, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Scrambles a 64-bit value with an addition and two xor-shift-multiply rounds, so close inputs
// such as consecutive counters or nanosecond times give unrelated outputs; used only for the
// clock-based ids in nextDumpId.
std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Reads this process's memory without faulting: an unmapped or truncated page gives a short read,
// never a signal inside the handler.
class MemoryReader {
public:
    // A reader for this process's own pid, made anew for each dump; the pipe is created only when
    // process_vm_readv cannot be used.
    explicit MemoryReader(pid_t pid) : m_pid(pid) {}
    ~MemoryReader() {
        if (m_pipe[0] >= 0) {
            close(m_pipe[0]);
            close(m_pipe[1]);
        }
    }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    // Returns how many bytes from the start of the range were copied, stopping at the first
    // unreadable page. process_vm_readv already gives such a partial count; EFAULT or ESRCH mean
    // nothing was readable. Any other error, such as the call being refused, switches this reader
    // to the pipe for good.
    std::size_t readSome(void* destination, std::uint64_t source, std::size_t size) {
        if (size == 0)
            return 0;
        if (m_useVm) {
            iovec local{destination, size};
            iovec remote{reinterpret_cast<void*>(source), size};
            const long n = syscall(SYS_process_vm_readv, m_pid, &local, 1UL, &remote, 1UL, 0UL);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EFAULT || errno == ESRCH)
                return 0;
            m_useVm = false; // not permitted here: copy through a pipe, where a bad page is EFAULT too
        }
        // Non-blocking, so a write that does not fit or a read of an empty pipe returns at once
        // instead of stalling the handler.
        if (m_pipe[0] < 0 && pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return 0;
        std::size_t done = 0;
        while (done < size) {
            std::size_t chunk = size - done;
            // Each chunk is at most 4096 bytes, so it fits the pipe buffer and is read back before
            // the next write; 10000 bytes go as 4096, 4096 and 1808.
            if (chunk > 4096)
                chunk = 4096;
            // The kernel copies from the source address itself: an unmapped page makes write fail
            // or stop short instead of raising a signal here.
            const ssize_t in = ::write(m_pipe[1], reinterpret_cast<const char*>(source + done), chunk);
            if (in <= 0)
                break;
            ssize_t got = 0;
            while (got < in) {
                const ssize_t out =
                    ::read(m_pipe[0], static_cast<char*>(destination) + done + got, static_cast<std::size_t>(in - got));
                if (out <= 0)
                    return done + static_cast<std::size_t>(got);
                got += out;
            }
            done += static_cast<std::size_t>(in);
            // A short write means the chunk reached an unreadable page; the bytes before it are
            // kept and the copy ends.
            if (static_cast<std::size_t>(in) < chunk)
                break;
        }
        return done;
    }

    // All or nothing: true only when every requested byte was copied.
    bool read(void* destination, std::uint64_t source, std::size_t size) {
        return readSome(destination, source, size) == size;
    }

private:
    pid_t m_pid;
    // Once false, it stays false for this reader; writeDump makes a new reader for every dump, so
    // each dump tries process_vm_readv again.
    bool m_useVm = true;
    int m_pipe[2] = {-1, -1};
};

// Appends to the dump file; records are placed first and filled in later with positioned writes.
class DumpFile {
public:
    explicit DumpFile(int fd) : m_fd(fd) {}

    bool ok() const { return m_ok; }
    // The end of the last reservation, to which writeDump sets the file's length at the end.
    std::uint64_t size() const { return m_end; }

    // Aligns the end to 8 bytes, claims size bytes there and returns their offset: with the end at
    // 37 and size 20, it returns 40 and the end becomes 60. Passing 4 GiB marks the file failed
    // and returns 0; every later write is then skipped.
    std::uint32_t reserve(std::uint64_t size) {
        m_end = (m_end + 7) & ~std::uint64_t(7);
        const std::uint64_t rva = m_end;
        m_end += size;
        if (m_end > 0xffffffffull) {
            m_ok = false;
            return 0;
        }
        return static_cast<std::uint32_t>(rva);
    }

    // pwrite at the given offset, retried after EINTR and continued after short writes. The first
    // failure sticks, and nothing is written once the file is marked failed.
    void writeAt(std::uint64_t rva, const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (m_ok && size > 0) {
            const ssize_t n = pwrite(m_fd, p, size, static_cast<off_t>(rva));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                return;
            }
            p += n;
            rva += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }

    // Reserve and write in one step. On failure the returned location can carry offset 0, but ok()
    // then reports the whole dump as failed.
    MdLocation append(const void* data, std::size_t size) {
        const std::uint32_t rva = reserve(size);
        if (m_ok)
            writeAt(rva, data, size);
        return MdLocation{static_cast<std::uint32_t>(size), rva};
    }

private:
    int m_fd;
    std::uint64_t m_end = 0;
    bool m_ok = true;
};

// signo 0 marks a dump asked for through writeMinidump. siCode becomes the exception flags and
// address the exception address; context holds the registers of thread tid, the first thread of
// the dump.
struct DumpRequest {
    int signo; // 0: written on request
    int siCode;
    std::uint64_t address;
    pid_t tid;
    const ucontext_t* context;
};

// The per-thread alternate stack made by prepareCurrentThread. memory begins with an inaccessible
// guard page, so the registered stack starts one page later. On thread exit the stack is
// unregistered only while it is still the thread's active one, then unmapped.
struct AltStack {
    void* memory = nullptr;
    std::size_t size = 0;
    ~AltStack() {
        if (!memory)
            return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 &&
            current.ss_sp == static_cast<char*>(memory) + static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
            stack_t off;
            std::memset(&off, 0, sizeof off);
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory, size);
    }
};
// Destroyed when its thread ends, which frees that thread's stack; a thread that never called
// prepareCurrentThread holds an empty one.
thread_local AltStack t_altStack;

} // namespace

// Every buffer the handler needs, about three megabytes in all, mapped once by install so that
// writing a dump allocates nothing. One workspace serves one dump at a time, guarded by
// g_dumpOwner.
struct CrashDumpWriter::Workspace {
    char dir[kMaxPath];
    // The full path of the next dump: dir, "/", the id and ".dmp". It is prepared ahead, so a
    // crash only has to open it.
    char path[kMaxPath + 64];
    // The id as 36 hexadecimal digits and dashes plus a terminator; passed to the callback after
    // each dump.
    char id[40];
    // Random bytes read at installation, enough for 64 ids of 16 bytes, used when getrandom fails
    // during a dump.
    std::uint8_t randomPool[16 * 64];
    // Bytes of randomPool already used. Installation sets it to the full size when the pool could
    // not be filled, which sends nextDumpId straight to the clock.
    std::size_t randomPoolUsed;
    // Counter mixed into clock-based ids, so two made in the same nanosecond still differ.
    std::uint64_t idCounter;

    MdSystemInfo systemInfo;
    char csdVersion[512];
    // Where the process's arguments, environment and auxiliary vector begin, at the top of the main
    // thread's stack (the initial stack pointer); 0 when unknown.
    std::uint64_t argumentBlockStart;

    // The handlers found at installation, in kFatalSignals order; uninstall puts them back.
    struct sigaction previous[kSignalCount];

    char maps[kMapsCapacity];
    std::size_t mapsLength;
    Region regions[kMaxRegions];
    std::size_t regionCount;
    std::uint32_t modules[kMaxModules];
    std::size_t moduleCount;
    // tids[0] is always the dumping thread; the others follow in directory order, capped at
    // kMaxThreads.
    pid_t tids[kMaxThreads];
    std::size_t threadCount;
    // One descriptor per thread stack written, later copied into the memory list stream.
    MdMemoryDescriptor memory[kMaxThreads];
    std::size_t memoryCount;

    // Scratch for the context of the thread being written.
    MdContextAmd64 context;
    // Shared read buffer for /proc/self/stat at installation and for the /proc files appended per
    // dump; each use overwrites the last.
    char text[kTextCapacity];
    std::uint8_t stack[kStackCapture + kRedZone];
    // Shared by appendString, listThreads and readBuildId (program headers in the first half,
    // notes in the second); each call is done with it before the next begins.
    std::uint8_t scratch[kScratchCapacity];

    ThreadCapture* captures; // shared with the capture child
    std::size_t capturesBytes;
};

namespace {

using Workspace = CrashDumpWriter::Workspace;

// Prepares the id and path for the next dump. The 16 bytes come from getrandom, else from the pool
// filled at installation, else from the clock, a counter and the pid mixed by mix64. Bytes 6 and 8
// then get the version and variant bits of a random GUID. The dashes before bytes 4, 6, 8 and 10
// group the text 8-4-4-4-12.
void nextDumpId(Workspace& ws) {
    std::uint8_t bytes[16];
    if (!fillRandom(bytes, sizeof bytes)) {
        if (ws.randomPoolUsed + sizeof bytes <= sizeof ws.randomPool) {
            std::memcpy(bytes, ws.randomPool + ws.randomPoolUsed, sizeof bytes);
            ws.randomPoolUsed += sizeof bytes;
        } else {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const std::uint64_t a = mix64(static_cast<std::uint64_t>(now.tv_nsec) ^ (++ws.idCounter << 32));
            const std::uint64_t b = mix64(a ^ static_cast<std::uint64_t>(now.tv_sec) ^ currentPid());
            std::memcpy(bytes, &a, 8);
            std::memcpy(bytes + 8, &b, 8);
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // random GUID
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ws.id[at++] = '-';
        ws.id[at++] = digits[bytes[i] >> 4];
        ws.id[at++] = digits[bytes[i] & 0xf];
    }
    ws.id[at] = '\0';
    std::size_t p = copyString(ws.path, sizeof ws.path, 0, ws.dir);
    p = copyString(ws.path, sizeof ws.path, p, "/");
    p = copyString(ws.path, sizeof ws.path, p, ws.id);
    copyString(ws.path, sizeof ws.path, p, ".dmp");
}

// Fills the system info once at installation from cpuid, sysconf and uname; each dump copies it.
void collectSystemInfo(Workspace& ws) {
    MdSystemInfo& si = ws.systemInfo;
    std::memset(&si, 0, sizeof si);
    si.processorArchitecture = kArchitectureAmd64;
    si.platformId = kPlatformLinux;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        si.vendorId[0] = ebx;
        si.vendorId[1] = edx;
        si.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        si.versionInformation = eax;
        si.featureInformation = edx;
        // Family and model with their extended parts: eax 0x000906ea gives stepping 0xa, model
        // 0xe, family 6 and extended model 9, so processorLevel is 6 and processorRevision is
        // 0x9e0a.
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf)
            family += (eax >> 20) & 0xff;
        if (family == 0x6 || family >= 0xf)
            model |= ((eax >> 16) & 0xf) << 4;
        si.processorLevel = static_cast<std::uint16_t>(family);
        si.processorRevision = static_cast<std::uint16_t>((model << 8) | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        si.amdExtendedCpuFeatures = ebx;
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    // Clamped to the byte field: an error or 0 gives 1, more than 255 gives 255.
    si.numberOfProcessors = static_cast<std::uint8_t>(cpus <= 0 ? 1 : (cpus > 255 ? 255 : cpus));

    utsname un{};
    ws.csdVersion[0] = '\0';
    if (uname(&un) == 0) {
        // The leading numbers of the release: "6.5.0-14-generic" gives 6, 5 and 0, stopping at the
        // dash; "5.15" gives 5, 15 and 0.
        std::uint32_t parts[3] = {0, 0, 0};
        std::size_t part = 0;
        for (const char* c = un.release; *c && part < 3; ++c) {
            if (*c >= '0' && *c <= '9')
                parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(*c - '0');
            else if (*c == '.')
                ++part;
            else
                break;
        }
        si.majorVersion = parts[0];
        si.minorVersion = parts[1];
        si.buildNumber = parts[2];
        // Sysname, release, version and machine joined by blanks and cut at 511 characters;
        // written as the dump's CSD version string.
        std::size_t at = copyString(ws.csdVersion, sizeof ws.csdVersion, 0, un.sysname);
        at = copyString(ws.csdVersion, sizeof ws.csdVersion, at, " ");
        at = copyString(ws.csdVersion, sizeof ws.csdVersion, at, un.release);
        at = copyString(ws.csdVersion, sizeof ws.csdVersion, at, " ");
        at = copyString(ws.csdVersion, sizeof ws.csdVersion, at, un.version);
        at = copyString(ws.csdVersion, sizeof ws.csdVersion, at, " ");
        copyString(ws.csdVersion, sizeof ws.csdVersion, at, un.machine);
    }
}

// Reads hexadecimal digits from p up to the first other character or end, advancing p, and reports
// whether at least one digit was read.
bool parseHex(const char*& p, const char* end, std::uint64_t& value) {
    value = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        value = (value << 4) | digit;
        ++p;
    }
    return p != start;
}

void skipField(const char*& p, const char* end) {
    while (p < end && *p != ' ' && *p != '\n')
        ++p;
}

void skipBlanks(const char*& p, const char* end) {
    while (p < end && *p == ' ')
        ++p;
}

// The kernel's start of the main thread's stack ("startstack" of /proc/self/stat, the address of argc),
// above which lie argv, envp, the auxiliary vector and their strings. Read once, before any crash.
void findArgumentBlock(Workspace& ws) {
    ws.argumentBlockStart = 0;
    // An unreadable file gives length 0, finds no ')' and leads to the fallback below.
    const std::size_t length = readWholeFile("/proc/self/stat", ws.text, kTextCapacity - 1);
    // The command name in parentheses may hold blanks and parentheses of its own: fields count from
    // the last ')'.
    const char* p = nullptr;
    for (std::size_t i = 0; i < length; ++i) {
        if (ws.text[i] == ')')
            p = ws.text + i + 1;
    }
    if (p) {
        const char* end = ws.text + length;
        constexpr int kStartStackField = 28;
        // Fields are counted from 3, the state right after the name. Field 28 is the start of the
        // stack, and its decimal digits are parsed when it is reached.
        for (int field = 3; p < end && field <= kStartStackField; ++field) {
            skipBlanks(p, end);
            const char* start = p;
            skipField(p, end);
            if (field == kStartStackField) {
                std::uint64_t value = 0;
                for (const char* c = start; c < p && *c >= '0' && *c <= '9'; ++c)
                    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
                ws.argumentBlockStart = value;
            }
        }
    }
    // Hidden by a restrictive /proc: the C library keeps the same address.
    if (ws.argumentBlockStart == 0)
        ws.argumentBlockStart = reinterpret_cast<std::uint64_t>(__libc_stack_end);
}

// Lines of /proc/self/maps: "start-end perms offset dev inode [path]".
void parseMaps(Workspace& ws) {
    ws.regionCount = 0;
    const char* p = ws.maps;
    const char* end = ws.maps + ws.mapsLength;
    while (p < end && ws.regionCount < kMaxRegions) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        Region r{};
        const char* q = p;
        // Start and end must both be hexadecimal around a single dash; otherwise the line is
        // dropped.
        bool ok = parseHex(q, lineEnd, r.start) && q < lineEnd && *q++ == '-' && parseHex(q, lineEnd, r.end);
        skipBlanks(q, lineEnd);
        if (ok && lineEnd - q >= 4) {
            // The next four characters hold the permissions, e.g. "r-xp" gives PermRead |
            // PermExec.
            r.perms = (q[0] == 'r' ? PermRead : 0u) | (q[1] == 'w' ? PermWrite : 0u) | (q[2] == 'x' ? PermExec : 0u);
            skipField(q, lineEnd);
            skipBlanks(q, lineEnd);
            ok = parseHex(q, lineEnd, r.offset);
            skipBlanks(q, lineEnd);
            skipField(q, lineEnd); // device
            skipBlanks(q, lineEnd);
            skipField(q, lineEnd); // inode
            skipBlanks(q, lineEnd);
            // The path is whatever remains on the line after the inode; it is empty for anonymous
            // mappings.
            r.pathOffset = static_cast<std::uint32_t>(q - ws.maps);
            r.pathLength = static_cast<std::uint32_t>(lineEnd - q);
            // Lines that do not parse, and empty ranges, are skipped. Regions keep the listing's
            // ascending address order, which regionAt depends on.
            if (ok && r.end > r.start)
                ws.regions[ws.regionCount++] = r;
        }
        // Steps over the newline; a last line without one leaves p past end and ends the loop.
        p = lineEnd + 1;
    }
}

// Linear scan that stops as soon as a region starts above the address, relying on the ascending
// order parseMaps keeps; null when no region holds the address.
const Region* regionAt(const Workspace& ws, std::uint64_t address) {
    for (std::size_t i = 0; i < ws.regionCount; ++i) {
        if (address >= ws.regions[i].start && address < ws.regions[i].end)
            return &ws.regions[i];
        if (ws.regions[i].start > address)
            break;
    }
    return nullptr;
}

// The part of a thread's stack worth keeping: from just below its stack pointer towards the stack's
// top, capped. A pointer in the guard page (stack overflow) keeps the start of the stack above it.
bool stackRange(const Workspace& ws, std::uint64_t sp, std::uint64_t& low, std::uint64_t& high) {
    const Region* region = regionAt(ws, sp);
    if (region && (region->perms & PermRead)) {
        // Keeps the red zone below sp unless that would leave the region or wrap below 0. Example:
        // sp 0x7ffd0000 in a region ending at 0x7fff0000 gives low 0x7ffcff80, and the cap then
        // sets high to 0x7ffe0000, 65664 bytes in all.
        low = sp - kRedZone >= region->start && sp >= kRedZone ? sp - kRedZone : region->start;
    } else {
        region = nullptr;
        // The stack pointer lies in no readable region, e.g. in the guard page after an overflow:
        // the first readable region starting above it within kStackCapture bytes is taken as the
        // stack.
        for (std::size_t i = 0; i < ws.regionCount; ++i) {
            const Region& r = ws.regions[i];
            if (r.start > sp && r.start - sp <= kStackCapture && (r.perms & PermRead)) {
                region = &r;
                break;
            }
        }
        if (!region)
            return false;
        low = region->start;
    }
    high = region->end;
    // The main thread's stack ends in the arguments and the environment: proxy passwords, tokens. No
    // frame lives there, so a backtrace loses nothing when it stays out.
    const std::uint64_t block = ws.argumentBlockStart;
    // Only a block inside the chosen region lowers the end; other threads' stacks lie elsewhere
    // and keep their own end.
    if (block > region->start && block < high)
        high = block;
    if (high - low > kStackCapture + kRedZone)
        high = low + kStackCapture + kRedZone;
    // False when nothing is left, for instance when the argument block lies at or below low.
    return high > low;
}

// Compares the path texts of two regions inside the shared maps buffer.
bool pathsEqual(const Workspace& ws, const Region& a, const Region& b) {
    return a.pathLength == b.pathLength &&
           std::memcmp(ws.maps + a.pathOffset, ws.maps + b.pathOffset, a.pathLength) == 0;
}

// True only when the four bytes at base can be read and are the ELF magic.
bool looksLikeElf(MemoryReader& mem, std::uint64_t base) {
    unsigned char ident[4];
    return mem.read(ident, base, sizeof ident) && ident[0] == 0x7f && ident[1] == 'E' && ident[2] == 'L' &&
           ident[3] == 'F';
}

// Picks the loaded images: regions with an absolute path, mapped readable from file offset 0 and
// starting with an ELF header. Each path counts once, at its first such region. The search for
// duplicates is linear, and at most kMaxModules are kept.
void findModules(Workspace& ws, MemoryReader& mem) {
    ws.moduleCount = 0;
    for (std::size_t i = 0; i < ws.regionCount && ws.moduleCount < kMaxModules; ++i) {
        const Region& r = ws.regions[i];
        if (r.pathLength == 0 || ws.maps[r.pathOffset] != '/' || r.offset != 0 || !(r.perms & PermRead))
            continue;
        // A file mapped again later (by the program itself, for reading) is not a second module.
        bool seen = false;
        for (std::size_t m = 0; m < ws.moduleCount && !seen; ++m)
            seen = pathsEqual(ws, ws.regions[ws.modules[m]], r);
        if (!seen && looksLikeElf(mem, r.start))
            ws.modules[ws.moduleCount++] = static_cast<std::uint32_t>(i);
    }
}

// The end of the image that starts at region first. Following regions of the same file with a
// nonzero offset extend it. An anonymous region between them is passed over without extending it.
// Another file or a fresh mapping from offset 0 ends it.
std::uint64_t moduleEnd(const Workspace& ws, std::size_t first) {
    const Region& head = ws.regions[first];
    std::uint64_t end = head.end;
    for (std::size_t j = first + 1; j < ws.regionCount; ++j) {
        const Region& r = ws.regions[j];
        if (r.pathLength == 0)
            continue; // the anonymous .bss part between segments
        if (!pathsEqual(ws, head, r) || r.offset == 0)
            break;
        end = r.end;
    }
    return end;
}

// The GNU build id from the ELF notes of a loaded module, read from memory.
std::size_t readBuildId(Workspace& ws, MemoryReader& mem, std::uint64_t base, std::uint8_t* out, std::size_t capacity) {
    Elf64_Ehdr eh;
    // Only 64-bit headers with standard-size program header entries are read; the program headers
    // must lie in readable memory at base + e_phoff.
    if (!mem.read(&eh, base, sizeof eh) || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    const std::size_t phnum = eh.e_phnum;
    // The program headers must fit in half of scratch; the other half receives the notes.
    if (phnum == 0 || phnum * sizeof(Elf64_Phdr) > kScratchCapacity / 2)
        return 0;
    Elf64_Phdr* ph = reinterpret_cast<Elf64_Phdr*>(ws.scratch);
    if (!mem.read(ph, base + eh.e_phoff, phnum * sizeof(Elf64_Phdr)))
        return 0;
    bool haveBias = false;
    std::uint64_t bias = 0;
    for (std::size_t i = 0; i < phnum && !haveBias; ++i) {
        if (ph[i].p_type == PT_LOAD) {
            // Load bias from the first PT_LOAD. A shared library whose first segment has vaddr 0
            // and offset 0 gets bias = base. An executable linked for 0x400000 and mapped there
            // gets bias 0.
            bias = base - (ph[i].p_vaddr - ph[i].p_offset);
            haveBias = true;
        }
    }
    if (!haveBias)
        return 0;
    std::uint8_t* notes = ws.scratch + kScratchCapacity / 2;
    for (std::size_t i = 0; i < phnum; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        std::size_t size = ph[i].p_filesz;
        if (size > kScratchCapacity / 2)
            size = kScratchCapacity / 2;
        // Notes are read through their virtual address; an unreadable part just shortens size.
        size = mem.readSome(notes, bias + ph[i].p_vaddr, size);
        const std::size_t align = ph[i].p_align == 8 ? 8 : 4;
        std::size_t at = 0;
        while (at + sizeof(Elf64_Nhdr) <= size) {
            Elf64_Nhdr nh;
            std::memcpy(&nh, notes + at, sizeof nh);
            const std::size_t nameAt = at + sizeof nh;
            // Name and descriptor are padded to the segment's alignment: with namesz 4, descsz 20
            // and alignment 4, the name is at +12, the descriptor at +16 and the next note at +36.
            const std::size_t descAt = nameAt + ((nh.n_namesz + align - 1) & ~(align - 1));
            const std::size_t next = descAt + ((nh.n_descsz + align - 1) & ~(align - 1));
            // A note whose descriptor runs past the bytes read ends the walk of this segment.
            if (descAt > size || nh.n_descsz > size - descAt)
                break;
            // The build id is the note of type NT_GNU_BUILD_ID whose 4-byte name is "GNU" with its
            // terminator; at most capacity bytes of it are returned.
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes + nameAt, "GNU", 4) == 0) {
                const std::size_t n = nh.n_descsz < capacity ? nh.n_descsz : capacity;
                std::memcpy(out, notes + descAt, n);
                return n;
            }
            at = next;
        }
    }
    return 0;
}

// MINIDUMP_STRING: byte length, then UTF-16LE text with a terminating zero.
MdLocation appendString(DumpFile& file, Workspace& ws, const char* text, std::size_t length) {
    std::uint8_t* out = ws.scratch;
    std::size_t units = 0;
    // Leaves room for the length word, the terminator and a surrogate pair added after the last
    // check: (65536 - 8) / 2 - 2 = 32762 units.
    const std::size_t maxUnits = (kScratchCapacity - 8) / 2 - 2;
    auto put = [&](std::uint32_t unit) {
        out[4 + units * 2] = static_cast<std::uint8_t>(unit & 0xff);
        out[4 + units * 2 + 1] = static_cast<std::uint8_t>(unit >> 8);
        ++units;
    };
    std::size_t i = 0;
    while (i < length && units < maxUnits) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // UTF-8 is decoded by hand. A byte that starts no sequence, a missing continuation byte, a
        // value past U+10FFFF or a surrogate each give U+FFFD.
        std::uint32_t cp = 0xfffd;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (std::size_t k = 0; k < extra; ++k, ++i) {
            // The byte that broke a sequence is not consumed, so it starts the next character.
            if (i >= length || (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
                cp = 0xfffd;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
        }
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            cp = 0xfffd;
        // Characters past U+FFFF become a surrogate pair: U+1F600 gives 0xD83D, then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 | (cp >> 10));
            put(0xdc00 | (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    // The length word counts the text's bytes only; the two zero bytes after it are written but
    // not counted.
    const std::uint32_t bytes = static_cast<std::uint32_t>(units * 2);
    std::memcpy(out, &bytes, 4);
    out[4 + bytes] = 0;
    out[5 + bytes] = 0;
    return file.append(out, 4 + bytes + 2);
}

void contextFromUcontext(MdContextAmd64& ctx, const ucontext_t& uc) {
    // Context of the dumping thread from the signal frame or getcontext. No ds or es is present
    // there, so kContextSegments stays unset and those fields stay 0.
    std::memset(&ctx, 0, sizeof ctx);
    const greg_t* g = uc.uc_mcontext.gregs;
    ctx.contextFlags = kContextFull;
    ctx.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    ctx.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    ctx.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    ctx.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    ctx.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    ctx.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    ctx.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    ctx.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    ctx.r8 = static_cast<std::uint64_t>(g[REG_R8]);
    ctx.r9 = static_cast<std::uint64_t>(g[REG_R9]);
    ctx.r10 = static_cast<std::uint64_t>(g[REG_R10]);
    ctx.r11 = static_cast<std::uint64_t>(g[REG_R11]);
    ctx.r12 = static_cast<std::uint64_t>(g[REG_R12]);
    ctx.r13 = static_cast<std::uint64_t>(g[REG_R13]);
    ctx.r14 = static_cast<std::uint64_t>(g[REG_R14]);
    ctx.r15 = static_cast<std::uint64_t>(g[REG_R15]);
    ctx.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    ctx.eFlags = static_cast<std::uint32_t>(g[REG_EFL]);
    // cs, gs, fs and (on current kernels) ss share one slot, 16 bits each.
    const std::uint64_t segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    ctx.segCs = static_cast<std::uint16_t>(segments);
    ctx.segGs = static_cast<std::uint16_t>(segments >> 16);
    ctx.segFs = static_cast<std::uint16_t>(segments >> 32);
    ctx.segSs = static_cast<std::uint16_t>(segments >> 48);
    // A null fpregs leaves fltSave and mxCsr zero.
    if (uc.uc_mcontext.fpregs) {
        std::memcpy(ctx.fltSave, uc.uc_mcontext.fpregs, sizeof ctx.fltSave);
        ctx.mxCsr = uc.uc_mcontext.fpregs->mxcsr;
    }
}

void contextFromPtrace(MdContextAmd64& ctx, const ThreadCapture& c) {
    // Context of another thread from the registers the capture child took through ptrace, segments
    // included.
    std::memset(&ctx, 0, sizeof ctx);
    const user_regs_struct& r = c.regs;
    ctx.contextFlags = kContextFull | kContextSegments;
    ctx.rax = r.rax;
    ctx.rcx = r.rcx;
    ctx.rdx = r.rdx;
    ctx.rbx = r.rbx;
    ctx.rsp = r.rsp;
    ctx.rbp = r.rbp;
    ctx.rsi = r.rsi;
    ctx.rdi = r.rdi;
    ctx.r8 = r.r8;
    ctx.r9 = r.r9;
    ctx.r10 = r.r10;
    ctx.r11 = r.r11;
    ctx.r12 = r.r12;
    ctx.r13 = r.r13;
    ctx.r14 = r.r14;
    ctx.r15 = r.r15;
    ctx.rip = r.rip;
    ctx.eFlags = static_cast<std::uint32_t>(r.eflags);
    ctx.segCs = static_cast<std::uint16_t>(r.cs);
    ctx.segSs = static_cast<std::uint16_t>(r.ss);
    ctx.segDs = static_cast<std::uint16_t>(r.ds);
    ctx.segEs = static_cast<std::uint16_t>(r.es);
    ctx.segFs = static_cast<std::uint16_t>(r.fs);
    ctx.segGs = static_cast<std::uint16_t>(r.gs);
    std::memcpy(ctx.fltSave, &c.fpregs, sizeof ctx.fltSave);
    ctx.mxCsr = c.fpregs.mxcsr;
}

// Lists thread ids: self first, then each numeric entry of /proc/self/task, which excludes "." and
// "..". Entries are parsed from raw getdents64 records, whose length sits at byte 16 and name at
// byte 19. Self is skipped when met again, and threads past kMaxThreads are dropped. If the
// directory cannot be opened, only self is listed.
void listThreads(Workspace& ws, pid_t self) {
    ws.threadCount = 0;
    ws.tids[ws.threadCount++] = self;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, ws.scratch, kScratchCapacity);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            std::uint16_t recordLength;
            std::memcpy(&recordLength, ws.scratch + at + 16, sizeof recordLength);
            const char* name = reinterpret_cast<const char*>(ws.scratch + at + 19);
            long tid = 0;
            bool numeric = *name != '\0';
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                tid = tid * 10 + (*c - '0');
            }
            if (numeric && tid != self && ws.threadCount < kMaxThreads)
                ws.tids[ws.threadCount++] = static_cast<pid_t>(tid);
            // A zero record length would never advance; it ends the batch.
            if (recordLength == 0)
                break;
            at += recordLength;
        }
    }
    close(fd);
}

// Runs in the capture child: stop each thread of the parent in turn, take its registers and the top
// of its stack, and let it go again. Only system calls: the child is a bare copy of the parent.
void captureInChild(Workspace& ws, pid_t parent, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ThreadCapture& c = ws.captures[i];
        const pid_t tid = c.tid;
        // SEIZE followed by INTERRUPT stops the thread without sending it a signal; a thread that
        // cannot be seized is left with complete at 0.
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
            continue;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
            ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
            continue;
        }
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(tid, &status, __WALL);
        } while (waited < 0 && errno == EINTR);
        if (waited != tid || !WIFSTOPPED(status))
            continue; // the thread ended meanwhile
        // A signal that arrived before our stop must reach the thread after all.
        const long resume = (status >> 16) == 0 ? WSTOPSIG(status) : 0;
        if (ptrace(PTRACE_GETREGS, tid, nullptr, &c.regs) == 0) {
            if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &c.fpregs) != 0)
                std::memset(&c.fpregs, 0, sizeof c.fpregs);
            std::uint64_t low = 0, high = 0;
            c.stackStart = 0;
            c.stackSize = 0;
            // stackRange works on the regions parsed before the clone, which the child holds in
            // its copy of the workspace.
            if (stackRange(ws, c.regs.rsp, low, high)) {
                iovec local{c.stack, high - low};
                iovec remote{reinterpret_cast<void*>(low), high - low};
                // The stack is read from the parent's memory. If that is refused, PEEKDATA copies
                // it word by word up to the first error, and n counts the bytes that arrived.
                long n = syscall(SYS_process_vm_readv, parent, &local, 1UL, &remote, 1UL, 0UL);
                if (n < 0) {
                    n = 0;
                    for (std::uint64_t a = low; a + sizeof(long) <= high; a += sizeof(long)) {
                        errno = 0;
                        const long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(a), nullptr);
                        if (errno != 0)
                            break;
                        std::memcpy(c.stack + (a - low), &word, sizeof word);
                        n += static_cast<long>(sizeof word);
                    }
                }
                c.stackStart = low;
                c.stackSize = static_cast<std::uint64_t>(n);
            }
            // Written to shared memory, so the parent sees it; a thread whose registers could not
            // be read keeps 0.
            c.complete.store(1);
        }
        // Detaching resumes the thread and hands it the signal held in resume.
        ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(resume));
    }
}

// Has a child process stop and read each other thread, waiting at most kCaptureTimeoutMs.
// captures[i] belongs to tids[i + 1]. With no shared area or no other thread nothing happens, and
// every other thread is written with an empty context.
void captureOtherThreads(Workspace& ws, pid_t pid) {
    if (!ws.captures || ws.threadCount < 2)
        return;
    std::size_t count = ws.threadCount - 1;
    if (count > kMaxCapturedThreads)
        count = kMaxCapturedThreads;
    for (std::size_t i = 0; i < count; ++i) {
        ws.captures[i].complete.store(0);
        ws.captures[i].tid = ws.tids[i + 1];
    }
    int sync[2];
    if (pipe2(sync, O_CLOEXEC) != 0)
        return;
    // A plain copy of the process without an exit signal: no SIGCHLD reaches the program's own
    // child handling, and no fork handlers run (they may take locks the crashed thread holds).
    const long child = syscall(SYS_clone, 0UL, nullptr, nullptr, nullptr, 0UL);
    if (child == 0) {
        close(sync[1]);
        // The child's handler table is its own copy: a fault in the child then ends only the child
        // instead of running handleSignal, and the parent keeps its handlers.
        restoreDefaultActions();
        char go = 0;
        // The child waits for 'g' so the parent can first name it as the allowed tracer; if the
        // pipe closes without it, the child exits without tracing.
        while (read(sync[0], &go, 1) < 0 && errno == EINTR) {
        }
        if (go == 'g')
            captureInChild(ws, pid, count);
        syscall(SYS_exit_group, 0);
    }
    close(sync[0]);
    if (child < 0) {
        close(sync[1]);
        return;
    }
    // Under a restrictive ptrace policy only a named process may trace us.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0UL, 0UL, 0UL);
    const char go = 'g';
    while (write(sync[1], &go, 1) < 0 && errno == EINTR) {
    }
    close(sync[1]);
    int status = 0;
    // Polls every 1 ms without blocking; waited counts polls, so the timeout is at least 5000 ms.
    // __WALL is needed because a child with no exit signal is only reported to waits that include
    // clone children.
    for (int waited = 0;; ++waited) {
        const pid_t r = waitpid(static_cast<pid_t>(child), &status, __WALL | WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            break;
        if (waited >= kCaptureTimeoutMs) {
            // Killing the tracer lets every thread it holds run on.
            kill(static_cast<pid_t>(child), SIGKILL);
            while (waitpid(static_cast<pid_t>(child), &status, __WALL) < 0 && errno == EINTR) {
            }
            break;
        }
        sleepMs(1);
    }
    // Withdraws the permission to trace once the child is gone.
    prctl(PR_SET_PTRACER, 0UL, 0UL, 0UL, 0UL);
}

// Frees the pages the child wrote into, so the shared area costs no memory between dumps; they
// read as zero afterwards.
void releaseCaptures(Workspace& ws) {
    if (ws.captures)
        madvise(ws.captures, ws.capturesBytes, MADV_REMOVE);
}

// Appends up to 64 KiB of a file; an empty or unreadable file gives a zero-size location, which
// addStream drops.
MdLocation appendFile(DumpFile& file, Workspace& ws, const char* path) {
    const std::size_t length = readWholeFile(path, ws.text, kTextCapacity);
    return length ? file.append(ws.text, length) : MdLocation{0, 0};
}

// Writes one dump to ws.path and reports success. Process state is read first: maps, the thread
// list and the other threads' registers. Then the header and directory are reserved at offsets 0
// and 32, and each stream follows; a list's header is reserved first and patched in place once its
// entries are known. The header goes in last.
bool writeDump(Workspace& ws, const DumpRequest& rq) {
    // O_EXCL never overwrites a file: a path that already exists makes the dump fail. Mode 0600
    // grants access to the owner alone.
    const int fd = open(ws.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const pid_t pid = currentPid();
    DumpFile file(fd);
    MemoryReader mem(pid);

    ws.mapsLength = readWholeFile("/proc/self/maps", ws.maps, kMapsCapacity);
    parseMaps(ws);
    listThreads(ws, rq.tid);
    captureOtherThreads(ws, pid);

    MdDirectory directory[kMaxStreams];
    std::memset(directory, 0, sizeof directory);
    std::uint32_t streams = 0;
    auto addStream = [&](std::uint32_t type, MdLocation where) {
        // Only non-empty streams get a directory entry.
        if (where.dataSize > 0 && streams < kMaxStreams)
            directory[streams++] = MdDirectory{type, where};
    };
    file.reserve(sizeof(MdHeader));
    const std::uint32_t directoryRva = file.reserve(sizeof directory);

    // Threads, the requesting or crashing one first.
    MdLocation crashContext{0, 0};
    ws.memoryCount = 0;
    // A 32-bit count and one 48-byte entry per thread: three threads need 148 bytes.
    const std::uint32_t threadListSize = static_cast<std::uint32_t>(4 + ws.threadCount * sizeof(MdThread));
    const std::uint32_t threadListRva = file.reserve(threadListSize);
    for (std::size_t i = 0; i < ws.threadCount; ++i) {
        MdThread thread;
        std::memset(&thread, 0, sizeof thread);
        thread.threadId = static_cast<std::uint32_t>(ws.tids[i]);
        const std::uint8_t* stack = nullptr;
        std::uint64_t stackStart = 0, stackSize = 0;
        // The dumping thread's registers come from the signal context or getcontext, and its stack
        // is read directly through the MemoryReader.
        if (i == 0) {
            contextFromUcontext(ws.context, *rq.context);
            std::uint64_t low = 0, high = 0;
            if (stackRange(ws, ws.context.rsp, low, high)) {
                stackSize = mem.readSome(ws.stack, low, high - low);
                stackStart = low;
                stack = ws.stack;
            }
        } else if (i - 1 < kMaxCapturedThreads && ws.captures && ws.captures[i - 1].complete.load()) {
            const ThreadCapture& c = ws.captures[i - 1];
            contextFromPtrace(ws.context, c);
            stack = c.stack;
            stackStart = c.stackStart;
            stackSize = c.stackSize;
        } else {
            // Known to exist, registers unknown: the flags say that no part of the record is valid.
            std::memset(&ws.context, 0, sizeof ws.context);
            ws.context.contextFlags = kContextAmd64;
        }
        // Every thread gets a 1232-byte context in the file; the exception stream refers to the
        // dumping thread's context instead of writing it twice.
        thread.threadContext = file.append(&ws.context, sizeof ws.context);
        if (i == 0)
            crashContext = thread.threadContext;
        if (stack && stackSize > 0) {
            thread.stack.startOfMemoryRange = stackStart;
            thread.stack.memory = file.append(stack, stackSize);
            // At most one descriptor per thread, so memoryCount never exceeds kMaxThreads.
            ws.memory[ws.memoryCount++] = thread.stack;
        }
        file.writeAt(threadListRva + 4 + i * sizeof(MdThread), &thread, sizeof thread);
    }
    const std::uint32_t threadCount = static_cast<std::uint32_t>(ws.threadCount);
    file.writeAt(threadListRva, &threadCount, 4);
    addStream(kStreamThreadList, MdLocation{threadListSize, threadListRva});
    // The captured stacks are in the file now, so the shared pages are given back.
    releaseCaptures(ws);

    // Modules: every ELF file mapped from its start, named by path and identified by build id.
    findModules(ws, mem);
    const std::uint32_t moduleListSize = static_cast<std::uint32_t>(4 + ws.moduleCount * sizeof(MdModule));
    const std::uint32_t moduleListRva = file.reserve(moduleListSize);
    for (std::size_t m = 0; m < ws.moduleCount; ++m) {
        const std::size_t index = ws.modules[m];
        const Region& r = ws.regions[index];
        MdModule module;
        std::memset(&module, 0, sizeof module);
        module.baseOfImage = r.start;
        const std::uint64_t size = moduleEnd(ws, index) - r.start;
        // Clamped to the 32-bit field.
        module.sizeOfImage = static_cast<std::uint32_t>(size > 0xffffffffull ? 0xffffffffull : size);
        // The name is the path text of the maps line; only the string's offset is kept.
        module.moduleNameRva = appendString(file, ws, ws.maps + r.pathOffset, r.pathLength).rva;
        std::uint8_t cv[4 + 64];
        const std::uint32_t signature = kCodeViewElfBuildId;
        std::memcpy(cv, &signature, 4);
        // When no build id is found there is no CodeView record, and cvRecord stays zero.
        const std::size_t idLength = readBuildId(ws, mem, r.start, cv + 4, 64);
        if (idLength > 0)
            module.cvRecord = file.append(cv, 4 + idLength);
        file.writeAt(moduleListRva + 4 + m * sizeof(MdModule), &module, sizeof module);
    }
    const std::uint32_t moduleCount = static_cast<std::uint32_t>(ws.moduleCount);
    file.writeAt(moduleListRva, &moduleCount, 4);
    addStream(kStreamModuleList, MdLocation{moduleListSize, moduleListRva});

    // Debuggers read memory through this list only, so the stacks are listed here too.
    const std::uint32_t memoryListSize = static_cast<std::uint32_t>(4 + ws.memoryCount * sizeof(MdMemoryDescriptor));
    const std::uint32_t memoryListRva = file.reserve(memoryListSize);
    const std::uint32_t memoryCount = static_cast<std::uint32_t>(ws.memoryCount);
    file.writeAt(memoryListRva, &memoryCount, 4);
    file.writeAt(memoryListRva + 4, ws.memory, ws.memoryCount * sizeof(MdMemoryDescriptor));
    addStream(kStreamMemoryList, MdLocation{memoryListSize, memoryListRva});

    MdExceptionStream exception;
    std::memset(&exception, 0, sizeof exception);
    exception.threadId = static_cast<std::uint32_t>(rq.tid);
    // A signal dump carries the signal number as code and si_code as flags; a requested one
    // carries kExceptionDumpRequested and flags 0.
    exception.exceptionRecord.exceptionCode = rq.signo ? static_cast<std::uint32_t>(rq.signo) : kExceptionDumpRequested;
    exception.exceptionRecord.exceptionFlags = static_cast<std::uint32_t>(rq.siCode);
    exception.exceptionRecord.exceptionAddress = rq.address;
    exception.threadContext = crashContext;
    addStream(kStreamException, file.append(&exception, sizeof exception));

    MdSystemInfo systemInfo = ws.systemInfo;
    // The record is reserved before its string is appended and written once the string's offset is
    // known.
    const std::uint32_t systemInfoRva = file.reserve(sizeof systemInfo);
    systemInfo.csdVersionRva = appendString(file, ws, ws.csdVersion, std::strlen(ws.csdVersion)).rva;
    file.writeAt(systemInfoRva, &systemInfo, sizeof systemInfo);
    addStream(kStreamSystemInfo, MdLocation{sizeof systemInfo, systemInfoRva});

    MdMiscInfo misc;
    std::memset(&misc, 0, sizeof misc);
    misc.sizeOfInfo = sizeof misc;
    misc.flags1 = kMiscInfoProcessId;
    misc.processId = static_cast<std::uint32_t>(pid);
    addStream(kStreamMiscInfo, file.append(&misc, sizeof misc));

    // The maps text read at the start of this dump, not a fresh read.
    addStream(kStreamLinuxMaps, ws.mapsLength ? file.append(ws.maps, ws.mapsLength) : MdLocation{0, 0});
    addStream(kStreamLinuxProcStatus, appendFile(file, ws, "/proc/self/status"));
    addStream(kStreamLinuxCmdLine, appendFile(file, ws, "/proc/self/cmdline"));
    addStream(kStreamLinuxAuxv, appendFile(file, ws, "/proc/self/auxv"));

    // All twelve entries are written; unused ones stay zero, and the header's count tells readers
    // how many to take.
    file.writeAt(directoryRva, directory, sizeof directory);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    MdHeader header{
        kMinidumpSignature, kMinidumpVersion, streams, directoryRva, 0, static_cast<std::uint32_t>(now.tv_sec), 0};
    file.writeAt(0, &header, sizeof header);
    // Sets the file's length to the end of the last reservation, so an area reserved but never
    // written reads as zeros. Success needs every write, the truncation and the close.
    const bool ok = file.ok() && ftruncate(fd, static_cast<off_t>(file.size())) == 0;
    return close(fd) == 0 && ok;
}

} // namespace

// Trailing slashes are dropped, but a lone "/" stays: "/tmp/dumps//" becomes "/tmp/dumps". The
// handlers are installed here, and m_installed records whether that worked.
CrashDumpWriter::CrashDumpWriter(const std::string& dumpDir, DumpCallback callback, void* context)
    : m_dumpDir(dumpDir), m_callback(callback), m_context(context) {
    while (m_dumpDir.size() > 1 && m_dumpDir.back() == '/')
        m_dumpDir.pop_back();
    m_installed = install();
}

// The handlers are put back first, so no new signal reaches this writer. The dump lock is then
// taken, waiting in 1 ms steps for a dump in progress, before the workspace and the shared area
// are unmapped; the lock is released afterwards for other writers.
CrashDumpWriter::~CrashDumpWriter() {
    uninstall();
    if (!m_ws)
        return;
    // A dump being written with this workspace on another thread must finish before it goes away.
    const pid_t tid = currentTid();
    int expected = 0;
    while (!g_dumpOwner.compare_exchange_strong(expected, tid)) {
        expected = 0;
        sleepMs(1);
    }
    if (m_ws->captures)
        munmap(m_ws->captures, m_ws->capturesBytes);
    m_ws->~Workspace();
    munmap(m_ws, sizeof(Workspace));
    m_ws = nullptr;
    g_dumpOwner.store(0);
}

bool CrashDumpWriter::install() {
    // An empty directory, or one too long for Workspace::dir, refuses installation.
    if (m_dumpDir.empty() || m_dumpDir.size() >= kMaxPath)
        return false;
    void* memory = mmap(nullptr, sizeof(Workspace), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    m_ws = new (memory) Workspace; // fresh anonymous pages are zero; no need to touch all of them
    Workspace& ws = *m_ws;
    copyString(ws.dir, sizeof ws.dir, 0, m_dumpDir.c_str());

    // MAP_SHARED lets the capture child's writes reach this process; pages of unused slots are
    // never touched and cost nothing. If this mapping fails, captures stays null and other threads
    // are dumped without registers.
    ws.capturesBytes = kMaxCapturedThreads * sizeof(ThreadCapture);
    void* shared =
        mmap(nullptr, ws.capturesBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ws.captures = shared == MAP_FAILED ? nullptr : static_cast<ThreadCapture*>(shared);

    // Ids must stay unique when the random source is unavailable later on (early boot, seccomp).
    if (!fillRandom(ws.randomPool, sizeof ws.randomPool)) {
        const std::size_t got =
            readWholeFile("/dev/urandom", reinterpret_cast<char*>(ws.randomPool), sizeof ws.randomPool);
        // A short read leaves the pool unusable; marking it fully used sends nextDumpId straight
        // to the clock-based id.
        if (got < sizeof ws.randomPool)
            ws.randomPoolUsed = sizeof ws.randomPool;
    }
    // The first path and id are ready before any signal can arrive.
    nextDumpId(ws);
    collectSystemInfo(ws);
    findArgumentBlock(ws);
    // Only the installing thread gets an alternate stack here; other threads get one when they
    // call prepareCurrentThread.
    prepareCurrentThread();

    // The writer in charge puts back what it found, so ours sees the handlers from before it.
    if (CrashDumpWriter* previous = g_activeWriter.load())
        previous->uninstall();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &CrashDumpWriter::handleSignal;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK runs the handler on the alternate stack where one exists; SA_SIGINFO supplies the
    // siginfo and context the dump needs. The replaced handlers are saved in ws.previous.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        sigaction(kFatalSignals[i], &sa, &ws.previous[i]);
    // Published only after the handlers are in place.
    g_activeWriter.store(this);
    return true;
}

// Runs once per installation. The compare-exchange puts back the saved handlers only when this
// writer is still the active one; a writer replaced by a newer one leaves the newer handlers
// alone.
void CrashDumpWriter::uninstall() {
    if (!m_installed)
        return;
    m_installed = false;
    CrashDumpWriter* expected = this;
    if (g_activeWriter.compare_exchange_strong(expected, nullptr)) {
        for (std::size_t i = 0; i < kSignalCount; ++i)
            sigaction(kFatalSignals[i], &m_ws->previous[i], nullptr);
    }
}

// Writes a dump of the running process without a signal. getcontext records this thread's
// registers, and the dump's address is the instruction pointer saved there. Waits in 1 ms steps
// for another dump to finish; a call from inside the callback, which already holds the lock,
// returns false. The next id is prepared before the lock is released, so every dump gets its own
// file.
bool CrashDumpWriter::writeMinidump() {
    if (!m_ws)
        return false;
    ucontext_t context;
    if (getcontext(&context) != 0)
        return false;
    const pid_t tid = currentTid();
    int expected = 0;
    while (!g_dumpOwner.compare_exchange_strong(expected, tid)) {
        if (expected == tid)
            return false; // asked again from inside the callback
        expected = 0;
        sleepMs(1);
    }
    const DumpRequest rq{0, 0, static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RIP]), tid, &context};
    const bool ok = writeDump(*m_ws, rq);
    // The callback runs while the lock is held and receives the directory, this dump's id, the
    // caller's context and the result.
    if (m_callback)
        m_callback(m_ws->dir, m_ws->id, m_context, ok);
    nextDumpId(*m_ws);
    g_dumpOwner.store(0);
    return ok;
}

void CrashDumpWriter::handleSignal(int signo, siginfo_t* info, void* ucontext) {
    // errno is saved because the handler's system calls change it, and the interrupted code may
    // read it after the handler returns.
    const int savedErrno = errno;
    const pid_t tid = currentTid();
    int expected = 0;
    // The first thread to take the lock writes the dump; the others wait in 10 ms steps.
    while (!g_dumpOwner.compare_exchange_strong(expected, tid)) {
        if (expected == tid) {
            // The writer itself faulted: no second attempt, end with the signal that started it.
            const int first = g_fatalSignal.load();
            endProcessBySignal(first ? first : signo);
        }
        // Another thread is writing a dump; it ends the process when done (or frees the writer).
        expected = 0;
        sleepMs(10);
    }
    // Remembered so that a fault inside the writer ends the process with the original signal, not
    // the new one.
    g_fatalSignal.store(signo);
    CrashDumpWriter* writer = g_activeWriter.load();
    if (writer && writer->m_ws) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
        // The faulting address for faults the processor raised; the instruction for sent signals.
        const bool fault = info && info->si_code > 0 && signo != SIGABRT;
        const std::uint64_t address = fault ? reinterpret_cast<std::uint64_t>(info->si_addr)
                                            : static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
        const DumpRequest rq{signo, info ? info->si_code : 0, address, tid, uc};
        // Uses the active writer, whichever object installed the handlers now in place.
        const bool ok = writeDump(*writer->m_ws, rq);
        if (writer->m_callback)
            writer->m_callback(writer->m_ws->dir, writer->m_ws->id, writer->m_context, ok);
    }
    // The default action ends the process with this signal's status (and a core file where enabled):
    // the signal is pending until the handler returns and the signal mask is restored.
    restoreDefaultActions();
    // Sent to this same thread under the default action. The lock is never released here, so
    // waiting threads stay put until the process ends.
    syscall(SYS_tgkill, currentPid(), tid, signo);
    errno = savedErrno;
}

// Gives the calling thread an alternate signal stack of kAltStackSize bytes unless it already has
// one, either from this function or its own of at least that size. Returns false when mapping or
// registration fails. With 4096-byte pages, 135168 bytes are mapped and the stack starts at memory
// + 4096.
bool CrashDumpWriter::prepareCurrentThread() {
    if (t_altStack.memory)
        return true;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
        return true; // the thread has a large enough one of its own
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One extra page for the guard at the low end, toward which the stack grows.
    const std::size_t size = kAltStackSize + page;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    mprotect(memory, page, PROT_NONE); // overrunning the handler's stack faults instead of corrupting
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return false;
    }
    // Recorded so the thread-local destructor unregisters and unmaps the stack when the thread
    // ends, and so a second call returns at once.
    t_altStack.memory = memory;
    t_altStack.size = size;
    return true;
}
