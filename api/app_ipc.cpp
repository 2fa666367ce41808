// Message channels of the client's shared memory and the job's attach at
// start-up. Each channel has one writer and one reader; the order of text and
// `full` byte is kept with release stores and acquire loads.
#include "api/app_ipc.h"

#include <cstdio>
#include <cstring>

#include "api/msg_prefix.h"
#include "api/shmem.h"

APP_CLIENT_SHM* app_client_shm = nullptr;

namespace {

// Copies at most MSG_CHANNEL_TEXT_MAX characters of src (which need not be
// terminated within that length) and terminates dst.
void copy_bounded(char* dst, const char* src) {
    const void* end = std::memchr(src, '\0', MSG_CHANNEL_TEXT_MAX);
    std::size_t n = end ? static_cast<const char*>(end) - src : MSG_CHANNEL_TEXT_MAX;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Like copy_bounded for a caller's text of unknown length.
void copy_message(char* dst, const char* msg) {
    std::size_t n = strnlen(msg, MSG_CHANNEL_TEXT_MAX);
    std::memcpy(dst, msg, n);
    dst[n] = '\0';
}

}  // namespace

bool MSG_CHANNEL::has_msg() const { return __atomic_load_n(&full, __ATOMIC_ACQUIRE) != 0; }

bool MSG_CHANNEL::get_msg(char* buf) {
    if (!has_msg()) return false;
    copy_bounded(buf, text);
    __atomic_store_n(&full, 0, __ATOMIC_RELEASE);
    return true;
}

bool MSG_CHANNEL::send_msg(const char* msg) {
    if (has_msg()) return false;
    copy_message(text, msg);
    __atomic_store_n(&full, 1, __ATOMIC_RELEASE);
    return true;
}

void MSG_CHANNEL::send_msg_overwrite(const char* msg) {
    copy_message(text, msg);
    __atomic_store_n(&full, 1, __ATOMIC_RELEASE);
}

void APP_CLIENT_SHM::reset_msgs() {
    if (segment) std::memset(static_cast<void*>(segment), 0, sizeof(SHM_SEGMENT));
}

bool attach_client_shm(int shm_key) {
    static APP_CLIENT_SHM handle;
    void* addr = nullptr;
    int rc = shm_key == -1 ? attach_shmem_mmap("ganto_mmap_file", &addr, sizeof(SHM_SEGMENT))
                           : attach_shmem(static_cast<key_t>(shm_key), &addr, sizeof(SHM_SEGMENT));
    if (rc != 0) {
        app_client_shm = nullptr;
        char prefix[256];
        std::fprintf(stderr, "%s Can't set up shared mem: %d. Will run in standalone mode.\n",
                     ganto_msg_prefix(prefix, sizeof(prefix)), -1);
        return false;
    }
    handle.segment = static_cast<SHM_SEGMENT*>(addr);
    app_client_shm = &handle;
    return true;
}
