// Attaching, creating and removing the client's shared memory.
#include "api/shmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"

namespace {

// The client's mapped file, watched: the client may cut it short at any
// time, and a read of a page past its new end raises SIGBUS. Its descriptor
// stays open for fstat; the base is published last, for the fault filter.
std::atomic<char*> guarded_base{nullptr};
std::atomic<std::size_t> guarded_size{0};
std::atomic<bool> guarded_cut_short{false};
int guarded_fd = -1;
void* guarded_mapping = nullptr;  // the base, also once reported cut short

// Puts blank private memory where the mapping was, so that every later
// access succeeds. Async-signal-safe (one system call).
void blank_mapping(char* base, std::size_t size) {
    (void)mmap(base, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// The fault filter of the SIGBUS handler: a fault inside the watched
// mapping is the client's cut, not a crash.
bool take_fault_in_mapping(void* address) {
    char* base = guarded_base.load();
    const std::size_t size = guarded_size.load();
    char* at = static_cast<char*>(address);
    if (!base || at < base || at >= base + size) return false;
    blank_mapping(base, size);
    guarded_cut_short.store(true);
    return true;
}

void stop_guarding() {
    guarded_base.store(nullptr);
    guarded_size.store(0);
    guarded_cut_short.store(false);
    if (guarded_fd >= 0) close(guarded_fd);
    guarded_fd = -1;
    guarded_mapping = nullptr;
}

void guard(int fd, void* base, std::size_t size) {
    stop_guarding();
    guarded_fd = fd;
    guarded_mapping = base;
    guarded_size.store(size);
    guarded_base.store(static_cast<char*>(base));
    diagnostics_set_bus_fault_filter(take_fault_in_mapping);
}

// Maps an open descriptor over `size` bytes; null on failure.
void* map_shared(int fd, std::size_t size) {
    // mmap reports failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test the pointer.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

[[nodiscard]] bool file_size_of(int fd, std::size_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<std::size_t>(st.st_size);
    return true;
}

// Makes the file at least `size` bytes long by writing one zero byte at its end.
[[nodiscard]] bool extend_to(int fd, std::size_t size) {
    std::size_t current = 0;
    if (!file_size_of(fd, current)) return false;
    if (current >= size) return true;
    const char zero = 0;
    const off_t last = static_cast<off_t>(size - 1);
    return retry_on_eintr([&] { return pwrite(fd, &zero, 1, last); }) == 1;
}

// Writes *addr on success only, so callers have to go by the return code.
[[nodiscard]] int attach_by_id(int id, void** addr) {
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        perror("shmat");
        return ERR_SHMAT;
    }
    *addr = p;
    return 0;
}

}  // namespace

int attach_shmem_mmap(const char* path, void** addr, std::size_t min_size) {
    *addr = nullptr;
    SCOPED_FD fd(retry_on_eintr([&] { return open(path, O_RDWR | O_CLOEXEC); }));
    if (!fd.valid()) return ERR_SHMGET;
    std::size_t size = 0;
    if (!file_size_of(fd.get(), size)) return ERR_SHMGET;
    // A file shorter than the layout it is read as would fault on first use.
    if (size == 0 || size < min_size) return ERR_SHMGET;
    void* p = map_shared(fd.get(), size);
    if (!p) return ERR_SHMGET;
    *addr = p;
    guard(fd.release(), p, size);
    return 0;
}

bool shmem_take_cut_short(void* addr) {
    char* base = guarded_base.load();
    if (!base || base != addr) return false;
    std::size_t size = 0;
    if (!guarded_cut_short.load()) {
        if (file_size_of(guarded_fd, size) && size >= guarded_size.load()) return false;
        blank_mapping(base, guarded_size.load());
    }
    // Reported once; the blank memory stays mapped until it is detached.
    guarded_base.store(nullptr);
    return true;
}

int attach_shmem(key_t key, void** addr, std::size_t min_size) {
    // Size 0 and no IPC_CREAT look up an existing segment and do not create one.
    int id = shmget(key, 0, 0);
    if (id < 0) {
        perror("shmget in attach_shmem");
        return ERR_SHMGET;
    }
    struct shmid_ds info;
    // A min_size of 0 skips the size query altogether.
    if (min_size > 0 && (shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz < min_size)) {
        std::fprintf(stderr, "shmget in attach_shmem: segment too small\n");
        return ERR_SHMGET;
    }
    return attach_by_id(id, addr);
}

int create_shmem_mmap(const char* path, std::size_t size, void** addr) {
    *addr = nullptr;
    // mmap refuses an empty mapping, so size 0 is turned down before the file is created.
    if (size == 0) return ERR_SHMGET;
    SCOPED_FD fd(retry_on_eintr([&] { return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
    if (!fd.valid() || !extend_to(fd.get(), size)) return ERR_SHMGET;
    void* p = map_shared(fd.get(), size);
    if (!p) return ERR_SHMGET;
    *addr = p;
    return 0;
}

int create_shmem(key_t key, std::size_t size, gid_t gid, void** addr) {
    int id = shmget(key, size, IPC_CREAT | 0666);
    // The second attempt asks for owner-only access in case the wider mode was refused.
    if (id < 0) id = shmget(key, size, IPC_CREAT | 0600);
    if (id < 0) {
        perror("shmget in create_shmem");
        return ERR_SHMGET;
    }
    if (gid != 0) {
        struct shmid_ds info;
        if (shmctl(id, IPC_STAT, &info) == 0) {
            // IPC_SET writes back the owner, group and mode together, so the structure is read
            // first and just the group changed. A failure here is logged or passed over, and the
            // segment is still attached.
            info.shm_perm.gid = gid;
            if (shmctl(id, IPC_SET, &info) != 0) perror("shmctl in create_shmem");
        }
    }
    return attach_by_id(id, addr) == 0 ? 0 : ERR_SHMGET;
}

int destroy_shmem(key_t key) {
    int id = shmget(key, 0, 0);
    // No segment under this key counts as already removed.
    if (id < 0) return 0;
    // IPC_RMID marks the segment for removal; its memory goes when the last process detaches, so
    // existing attachments keep working.
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        perror("shmctl in destroy_shmem");
        return ERR_SHMCTL;
    }
    return 0;
}

int destroy_shmem_mmap(const char*) { return 0; }

// Returns the system call's own result, 0 or -1; the mapped variant below does the same.
int detach_shmem(void* addr) { return shmdt(addr); }

int detach_shmem_mmap(void* addr, std::size_t size) {
    if (addr && addr == guarded_mapping) stop_guarding();
    return munmap(addr, size);
}

int print_shmem_info(key_t key) {
    int id = shmget(key, 0, 0);
    if (id < 0) return ERR_SHMGET;
    struct shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) != 0) return ERR_SHMCTL;
    std::fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n",
                 static_cast<unsigned>(key), id, static_cast<int>(info.shm_segsz),
                 static_cast<int>(info.shm_nattch));
    return 0;
}

// Takes over an existing mapping. size must be its length and not 0, because reset() reads 0 as a
// System V attachment and would call shmdt.
SHMEM_REGION SHMEM_REGION::mapped(void* addr, std::size_t size) {
    SHMEM_REGION region;
    region.addr_ = addr;
    region.size_ = size;
    return region;
}

SHMEM_REGION SHMEM_REGION::system_v(void* addr) {
    SHMEM_REGION region;
    region.addr_ = addr;
    return region;
}

SHMEM_REGION& SHMEM_REGION::operator=(SHMEM_REGION&& other) noexcept {
    if (this != &other) {
        // What this object held is released first, or it would leak. The self-assignment test
        // above keeps this from releasing the very memory being moved.
        reset();
        addr_ = other.addr_;
        size_ = other.size_;
        // Emptying the source leaves one owner, so its destructor does not release the memory
        // again.
        other.addr_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void SHMEM_REGION::reset() {
    if (!addr_) return;
    if (size_ > 0) {
        munmap(addr_, size_);
    } else {
        shmdt(addr_);
    }
    addr_ = nullptr;
    size_ = 0;
}
