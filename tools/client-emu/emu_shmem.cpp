// Creation and removal of the client's shared-memory block.
#include "tools/client-emu/emu_shmem.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Provides the memory block that the client and the job share, either as a mapped file in the slot
// or as a System V segment. create() has to succeed before segment() or reset() has memory to work
// on, and it notes which kind it made: the key drives the removal here, the path drives
// cut_short(). The region is given up before the segment is destroyed, while a mapped file stays
// in the slot.
CLIENT_SHM::~CLIENT_SHM() {
    region_.reset();
    if (system_v_key_ != -1) (void)destroy_shmem(system_v_key_);
}

int CLIENT_SHM::create(const std::string& slot, int key, std::string& error) {
    void* addr = nullptr;
    if (key == -1) {
        std::string path = slot + "/ganto_mmap_file";
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "cannot replace " + path + ": " + std::strerror(errno);
            return -1;
        }
        if (create_shmem_mmap(path.c_str(), sizeof(SHM_SEGMENT), &addr) != 0) {
            error = "cannot create the shared memory file " + path;
            return -1;
        }
        region_ = SHMEM_REGION::mapped(addr, sizeof(SHM_SEGMENT));
        mapped_path_ = path;
    } else {
        // Another program's segment under the same key must not be taken over.
        if (shmget(static_cast<key_t>(key), 0, 0) >= 0) {
            error = "a System V segment with key " + std::to_string(key) + " exists already";
            return -1;
        }
        if (create_shmem(static_cast<key_t>(key), sizeof(SHM_SEGMENT), 0, &addr) != 0) {
            error = "cannot create the System V segment " + std::to_string(key);
            return -1;
        }
        region_ = SHMEM_REGION::system_v(addr);
        // Set only once the segment has been made here, so the destructor cannot remove one that
        // was refused above.
        system_v_key_ = key;
    }
    reset();
    return 0;
}

bool CLIENT_SHM::cut_short() const {
    if (mapped_path_.empty()) return false;
    struct stat info {};
    // A failed stat counts as cut short too, so a deleted file also stops the reading.
    return ::stat(mapped_path_.c_str(), &info) != 0 ||
           info.st_size < static_cast<off_t>(sizeof(SHM_SEGMENT));
}

void CLIENT_SHM::reset() {
    APP_CLIENT_SHM handle;
    handle.segment = &segment();
    handle.reset_msgs();
}
