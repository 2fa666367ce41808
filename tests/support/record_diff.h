// Field-by-field comparison of plain records for tests: collects the names
// of the fields that differ, so that equality tests can say what differs;
// and the comparison of each record the init data carries.
#ifndef TESTS_SUPPORT_RECORD_DIFF_H
#define TESTS_SUPPORT_RECORD_DIFF_H

#include <cstdint>
#include <string>
#include <vector>

class RECORD_DIFF {
public:
    // Compare one field; a difference is recorded under the current scope.
    void field(const char* name, int a, int b);
    void field(const char* name, bool a, bool b);
    void field(const char* name, double a, double b);
    void field(const char* name, std::uint32_t a, std::uint32_t b);
    void field(const char* name, std::uint64_t a, std::uint64_t b);
    void field(const char* name, const void* a, const void* b);
    // NUL-terminated texts; bytes after the terminator do not count.
    void text(const char* name, const char* a, const char* b);

    // Names nested fields "outer.inner" while it lives.
    class SCOPE {
    public:
        SCOPE(RECORD_DIFF& diff, const std::string& name);
        ~SCOPE();
        SCOPE(const SCOPE&) = delete;
        SCOPE& operator=(const SCOPE&) = delete;

    private:
        RECORD_DIFF& diff_;
        std::size_t saved_length_;
    };

    bool empty() const { return differing_.empty(); }
    const std::vector<std::string>& differing_fields() const { return differing_; }
    // The differing field names, separated by blanks.
    std::string summary() const;

private:
    void record(const char* name);

    std::string scope_;
    std::vector<std::string> differing_;
};

struct APP_INIT_DATA;
struct COPROC;
struct COPROC_ATI;
struct COPROC_INTEL;
struct COPROC_NVIDIA;
struct COPROCS;
struct GLOBAL_PREFS;
struct HOST_INFO;
struct OPENCL_CPU_PROP;
struct OPENCL_DEVICE_PROP;
struct PCI_INFO;
struct PROXY_INFO;
struct TIME_PREFS;

void diff_fields(const PCI_INFO& a, const PCI_INFO& b, RECORD_DIFF& diff);
void diff_fields(const COPROC& a, const COPROC& b, RECORD_DIFF& diff);
void diff_fields(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b, RECORD_DIFF& diff);
void diff_fields(const COPROC_ATI& a, const COPROC_ATI& b, RECORD_DIFF& diff);
void diff_fields(const COPROC_INTEL& a, const COPROC_INTEL& b, RECORD_DIFF& diff);
void diff_fields(const COPROCS& a, const COPROCS& b, RECORD_DIFF& diff);
void diff_fields(const PROXY_INFO& a, const PROXY_INFO& b, RECORD_DIFF& diff);
void diff_fields(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b, RECORD_DIFF& diff);
void diff_fields(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b, RECORD_DIFF& diff);
void diff_fields(const HOST_INFO& a, const HOST_INFO& b, RECORD_DIFF& diff);
void diff_fields(const TIME_PREFS& a, const TIME_PREFS& b, RECORD_DIFF& diff);
void diff_fields(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b, RECORD_DIFF& diff);
void diff_fields(const APP_INIT_DATA& a, const APP_INIT_DATA& b, RECORD_DIFF& diff);

// Equal when the diff finds nothing. (The product compares proxy settings
// and OpenCL devices itself; their operators are in lib/.)
bool operator==(const COPROCS& a, const COPROCS& b);
bool operator==(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b);
bool operator==(const HOST_INFO& a, const HOST_INFO& b);
bool operator==(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b);
bool operator==(const APP_INIT_DATA& a, const APP_INIT_DATA& b);

#endif
