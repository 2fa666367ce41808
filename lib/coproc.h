// Coprocessor descriptions of the host (NVIDIA, AMD/ATI, Intel and generic
// GPUs) as the client lists them in the host description, with their
// readers, the values the readers derive, and writers.
#ifndef LIB_COPROC_H
#define LIB_COPROC_H

#include "lib/opencl_info.h"

constexpr int MAX_COPROC_INSTANCES = 64;
constexpr int MAX_RSC = 8;  // entries of COPROCS, the CPU included
constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

// Processor kinds by number: 0 CPU, 1 NVIDIA, 2 ATI, 3 intel_gpu.
int coproc_type_name_to_num(const char* name);  // -1 when unknown
const char* proc_type_name_xml(int num);        // "CPU", "NVIDIA", "ATI", "intel_gpu"
const char* proc_type_name(int num);            // "CPU", "NVIDIA GPU", ...

struct PCI_INFO {
    bool present;
    int bus_id;
    int device_id;
    int domain_id;

    PCI_INFO() { clear(); }
    void clear();
    // Reads up to "/pci_info": 0, or ERR_XML_PARSE when the input ends first.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
};

// What one coprocessor type has in common.
struct COPROC {
    char type[256];
    int count;
    double peak_flops;
    bool have_cuda;
    bool have_cal;
    bool have_opencl;
    double available_ram;
    // The client's work request; written, not read by this program.
    double req_secs;
    double req_instances;
    double estimated_delay;
    int device_nums[MAX_COPROC_INSTANCES];
    // Per-device bookkeeping of the client.
    double usage[MAX_COPROC_INSTANCES];
    double pending_usage[MAX_COPROC_INSTANCES];
    PCI_INFO pci_info;
    OPENCL_DEVICE_PROP opencl_device;

    COPROC() { clear(); }
    void clear();

    // Reads a generic "coproc" element up to "/coproc": 0; ERR_XML_PARSE when the
    // input ends first or no type was given.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write_xml(MIOFILE& out) const;

    // Offers the current tag to the elements every vendor record reads.
    bool parse_common(XML_PARSER& xp);
    void write_common(MIOFILE& out) const;
};

struct COPROC_NVIDIA : public COPROC {
    int cudaVersion;
    int drvVersion;
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    double totalConstMem;
    int major;
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int pci_info_count;
    PCI_INFO pci_infos[MAX_COPROC_INSTANCES];

    COPROC_NVIDIA() { clear(); }
    void clear();
    // Reads up to "/coproc_cuda": 0, ERR_XML_PARSE, or the error of its OpenCL part.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write_xml(MIOFILE& out) const;
    // Speed from clock rate, processors and compute capability (or the
    // OpenCL figures); 5e10 when nothing positive comes out.
    void set_peak_flops();
};

struct COPROC_ATI : public COPROC {
    char name[256];
    char CALVersion[50];
    int version_num;  // derived from CALVersion "major.minor.release"
    bool atirt_detected;
    bool amdrt_detected;
    int target;
    int localRAM;  // MB
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    int engineClock;  // MHz
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;

    COPROC_ATI() { clear(); }
    void clear();
    // Reads up to "/coproc_ati": 0, ERR_XML_PARSE, or the error of its OpenCL part.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write_xml(MIOFILE& out) const;
    void set_peak_flops();
};

struct COPROC_INTEL : public COPROC {
    char name[256];
    char version[50];

    COPROC_INTEL() { clear(); }
    void clear();
    // Reads up to "/coproc_intel_gpu": 0, ERR_XML_PARSE, or the error of its OpenCL part.
    [[nodiscard]] int parse(XML_PARSER& xp);
    void write_xml(MIOFILE& out) const;
    void set_peak_flops();
};

struct COPROCS {
    int entry_count;
    COPROC coprocs[MAX_RSC];  // entry 0 is always the CPU
    COPROC_NVIDIA nvidia;
    COPROC_ATI ati;
    COPROC_INTEL intel_gpu;

    COPROCS() { clear(); }
    // Vendor records cleared, the list holding only the CPU.
    void clear();
    // Appends a copy: 0; ERR_BUFFER_OVERFLOW when the list is full;
    // ERR_DUPLICATE_ENTRY when an entry other than the CPU already has that
    // type.
    [[nodiscard]] int add(const COPROC& c);
    // Reads up to "/coprocs": 0, or ERR_XML_PARSE when the input ends first.
    [[nodiscard]] int parse(XML_PARSER& xp);
    // Writes the listed coprocessors (not the CPU) as a "coprocs" element;
    // the vendor types come from their vendor records.
    void write_xml(MIOFILE& out) const;
};

#endif
