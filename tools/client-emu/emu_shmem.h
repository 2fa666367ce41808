// The client's side of the shared memory: creates the 8192-byte block as the
// slot's mapped file or as a System V segment, and removes the segment again.
#ifndef TOOLS_CLIENT_EMU_EMU_SHMEM_H
#define TOOLS_CLIENT_EMU_EMU_SHMEM_H

#include <string>

#include "api/app_ipc.h"
#include "api/shmem.h"

class CLIENT_SHM {
public:
    CLIENT_SHM() = default;
    ~CLIENT_SHM();
    CLIENT_SHM(const CLIENT_SHM&) = delete;
    CLIENT_SHM& operator=(const CLIENT_SHM&) = delete;

    // key -1: "ganto_mmap_file" in `slot` (a stale one is replaced); other
    // keys: a new System V segment, refused when one with the key exists.
    // 0, or -1 with `error`.
    [[nodiscard]] int create(const std::string& slot, int key, std::string& error);
    SHM_SEGMENT& segment() const { return *static_cast<SHM_SEGMENT*>(region_.get()); }
    // Every channel empty, as before the job's first start.
    void reset();
    // The mapped file has shrunk below the block (truncated from outside):
    // touching the block would fault, so nothing may read it any more.
    [[nodiscard]] bool cut_short() const;

private:
    SHMEM_REGION region_;
    int system_v_key_ = -1;    // the segment to remove at the end; -1: none
    std::string mapped_path_;  // the mapped file; empty for a System V segment
};

#endif
