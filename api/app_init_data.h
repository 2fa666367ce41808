// The client's init data for the job ("init_data.xml"): the record, its
// reader and writer, and the process-wide copy `aid` with its accessors.
// The authenticator and the proxy passwords it holds are never logged.
#ifndef API_APP_INIT_DATA_H
#define API_APP_INIT_DATA_H

#include <cstdio>
#include <optional>
#include <string>

#include "lib/host_info.h"
#include "lib/prefs.h"
#include "lib/proxy_info.h"

struct APP_INIT_DATA {
    int major_version;  // the client's version
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];
    char acct_mgr_url[256];
    // The raw "project_preferences" element, enclosing tags included; absent
    // when the document had none.
    std::optional<std::string> project_preferences;
    int userid;
    int teamid;
    int hostid;
    char user_name[256];  // entity-decoded
    char team_name[256];  // entity-decoded
    char project_dir[256];
    char ganto_dir[256];
    char wu_name[256];
    // As long as a text item of the document can be: the machine's name is
    // derived from the whole result name, so none may be cut or refused.
    char result_name[4096];
    char authenticator[256];  // the user's account credential: never log it
    int slot;
    int client_pid;  // 0: unknown
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_prefs;
    double starting_elapsed_time;
    bool using_sandbox;
    bool vm_extensions_disabled;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;
    double rsc_disk_bound;
    double computation_deadline;
    double fraction_done_start;
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    double checkpoint_period;  // seconds; 0 when the document gave none
    int shm_key;               // -1: the mapped file; otherwise a System V key
    double wu_cpu_time;

    APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other) = default;
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other) = default;

    // Every field to its empty value (fraction_done_end 0, GPU numbers -1,
    // preferences at their defaults), project_preferences released.
    void clear();
    // A deep copy of `other`, project_preferences included.
    void copy(const APP_INIT_DATA& other);
};

// Reads one init data document from `in`: 0; ERR_XML_PARSE without the start tag
// (the record untouched), at a premature end, or the error of the project or
// global preferences reader.
[[nodiscard]] int parse_init_data_file(FILE* in, APP_INIT_DATA& aid);
// Writes the record as a document that reads back into an equal record
// (reals keep six decimals): 0, or ERR_FWRITE when the stream reports an error.
[[nodiscard]] int write_init_data_file(FILE* out, const APP_INIT_DATA& aid);

// The running job's init data. Written only by ganto_parse_init_data_file on
// the main thread; everyone else takes copies.
extern APP_INIT_DATA aid;

// (Re)reads "init_data.xml" of the current (slot) directory into `aid`: 0;
// ERR_FOPEN when the file is missing or cannot be opened (checkpoint_period is
// then 300); the reader's error otherwise.
int ganto_parse_init_data_file();
// Copy `aid` into the caller's record: 0, or ERR_NULL for a null pointer.
int ganto_get_init_data_p(APP_INIT_DATA* out);
int ganto_get_init_data(APP_INIT_DATA& out);

#endif
