// Shared memory between the client and the job: a memory-mapped file or a
// System V segment. The job only attaches; the creator's side is here for the
// client emulator and for tests. Results are 0 or a negative platform code.
#ifndef API_SHMEM_H
#define API_SHMEM_H

#include <sys/types.h>

#include <cstddef>

// Maps the existing file `path` (never created) shared, readable and
// writable, over its whole current size. ERR_SHMGET when the file cannot be
// opened or examined, is empty or shorter than `min_size`, or cannot be
// mapped; *addr is null then. The file's owner may cut it short at any
// time: the mapping is watched (its descriptor stays open until it is
// detached), and a fault in it is caught by the SIGBUS handler, which puts
// blank memory in its place.
[[nodiscard]] int attach_shmem_mmap(const char* path, void** addr, std::size_t min_size = 1);
// True, once, when the watched mapping at `addr` was found cut short (its
// file is now shorter than the mapping, or a read faulted): it is then
// blank memory, which may be read and written without harm but no longer
// reaches the client. False for any other mapping.
[[nodiscard]] bool shmem_take_cut_short(void* addr);

// Attaches the existing System V segment with `key`. ERR_SHMGET when there is none
// or it is shorter than `min_size`, ERR_SHMAT when it cannot be attached.
[[nodiscard]] int attach_shmem(key_t key, void** addr, std::size_t min_size = 0);

// Creator's side. The file gets permission 0666 and is extended to `size`
// when shorter; the System V segment is created 0666 (0600 when that is
// refused) and handed to group `gid` unless it is 0. ERR_SHMGET on failure.
[[nodiscard]] int create_shmem_mmap(const char* path, std::size_t size, void** addr);
[[nodiscard]] int create_shmem(key_t key, std::size_t size, gid_t gid, void** addr);
// Removes the System V segment: 0 also when it does not exist, ERR_SHMCTL on failure.
int destroy_shmem(key_t key);
// The mapped file stays where the creator put it: nothing to do.
int destroy_shmem_mmap(const char* path);
int detach_shmem(void* addr);
int detach_shmem_mmap(void* addr, std::size_t size);
// Prints the segment's key, id, size and number of attachments.
int print_shmem_info(key_t key);

// Move-only owner of one mapping or System V attachment, for the creator's
// side: unmaps or detaches when destroyed.
class SHMEM_REGION {
public:
    SHMEM_REGION() = default;
    static SHMEM_REGION mapped(void* addr, std::size_t size);
    static SHMEM_REGION system_v(void* addr);
    ~SHMEM_REGION() { reset(); }
    SHMEM_REGION(SHMEM_REGION&& other) noexcept { *this = static_cast<SHMEM_REGION&&>(other); }
    SHMEM_REGION& operator=(SHMEM_REGION&& other) noexcept;
    SHMEM_REGION(const SHMEM_REGION&) = delete;
    SHMEM_REGION& operator=(const SHMEM_REGION&) = delete;

    [[nodiscard]] void* get() const { return addr_; }
    void reset();

private:
    void* addr_ = nullptr;
    std::size_t size_ = 0;  // 0 for a System V attachment
};

#endif
