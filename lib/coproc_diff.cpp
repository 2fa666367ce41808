// Field-by-field comparison of the coprocessor records.
#include "lib/coproc.h"

#include <string>

#include "lib/record_diff.h"

namespace {

// Builds the label of one array element, so indexed("usage", 3) yields "usage[3]". The result is a
// temporary; callers that take its c_str() do so inside the call that uses it, which keeps the
// pointer valid until that call returns.
std::string indexed(const char* name, int i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

// Passes the ids on even when `present` is false on both sides, so two absent records with
// different leftover ids still reach the diff as unequal values. The record knows nothing of its
// own place: the caller opens the scope that names it.
void diff_fields(const PCI_INFO& a, const PCI_INFO& b, RECORD_DIFF& d) {
    d.field("present", a.present, b.present);
    d.field("bus_id", a.bus_id, b.bus_id);
    d.field("device_id", a.device_id, b.device_id);
    d.field("domain_id", a.domain_id, b.domain_id);
}

// Shared part of every coprocessor record, also reached from the three vendor overloads. The
// member list is kept by hand: a member added to COPROC stays invisible to the diff, and so to
// operator== on COPROCS, until it gets a line here.
void diff_fields(const COPROC& a, const COPROC& b, RECORD_DIFF& d) {
    d.text("type", a.type, b.type);
    d.field("count", a.count, b.count);
    d.field("peak_flops", a.peak_flops, b.peak_flops);
    d.field("have_cuda", a.have_cuda, b.have_cuda);
    d.field("have_cal", a.have_cal, b.have_cal);
    d.field("have_opencl", a.have_opencl, b.have_opencl);
    d.field("available_ram", a.available_ram, b.available_ram);
    d.field("req_secs", a.req_secs, b.req_secs);
    d.field("req_instances", a.req_instances, b.req_instances);
    d.field("estimated_delay", a.estimated_delay, b.estimated_delay);
    // Covers all 64 slots rather than the first `count`, so values left beyond `count` take part
    // in the comparison too.
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        d.field(indexed("device_nums", i).c_str(), a.device_nums[i], b.device_nums[i]);
        d.field(indexed("usage", i).c_str(), a.usage[i], b.usage[i]);
        d.field(indexed("pending_usage", i).c_str(), a.pending_usage[i], b.pending_usage[i]);
    }
    {
        // The inner block destroys this scope before the one for opencl_device is constructed;
        // without the block both would be alive together.
        RECORD_DIFF::SCOPE scope(d, "pci_info");
        diff_fields(a.pci_info, b.pci_info, d);
    }
    RECORD_DIFF::SCOPE scope(d, "opencl_device");
    diff_fields(a.opencl_device, b.opencl_device, d);
}

void diff_fields(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b, RECORD_DIFF& d) {
    // The casts select the COPROC overload. Passing a and b unchanged would pick this very
    // function again and recurse without end.
    diff_fields(static_cast<const COPROC&>(a), static_cast<const COPROC&>(b), d);
    d.field("cudaVersion", a.cudaVersion, b.cudaVersion);
    d.field("drvVersion", a.drvVersion, b.drvVersion);
    d.text("name", a.name, b.name);
    d.field("totalGlobalMem", a.totalGlobalMem, b.totalGlobalMem);
    d.field("sharedMemPerBlock", a.sharedMemPerBlock, b.sharedMemPerBlock);
    d.field("regsPerBlock", a.regsPerBlock, b.regsPerBlock);
    d.field("warpSize", a.warpSize, b.warpSize);
    d.field("memPitch", a.memPitch, b.memPitch);
    d.field("maxThreadsPerBlock", a.maxThreadsPerBlock, b.maxThreadsPerBlock);
    for (int i = 0; i < 3; i++) {
        d.field(indexed("maxThreadsDim", i).c_str(), a.maxThreadsDim[i], b.maxThreadsDim[i]);
        d.field(indexed("maxGridSize", i).c_str(), a.maxGridSize[i], b.maxGridSize[i]);
    }
    d.field("clockRate", a.clockRate, b.clockRate);
    d.field("totalConstMem", a.totalConstMem, b.totalConstMem);
    d.field("major", a.major, b.major);
    d.field("minor", a.minor, b.minor);
    d.field("textureAlignment", a.textureAlignment, b.textureAlignment);
    d.field("deviceOverlap", a.deviceOverlap, b.deviceOverlap);
    d.field("multiProcessorCount", a.multiProcessorCount, b.multiProcessorCount);
    d.field("pci_info_count", a.pci_info_count, b.pci_info_count);
    // As with the per-device arrays of the base record, every slot is compared, whatever
    // pci_info_count says.
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        RECORD_DIFF::SCOPE scope(d, indexed("pci_infos", i));
        diff_fields(a.pci_infos[i], b.pci_infos[i], d);
    }
}

// Compares the base part first, then the vendor's own members. version_num is compared beside
// CALVersion although it is derived from it, so a record whose number was not derived again after
// a text change shows up.
void diff_fields(const COPROC_ATI& a, const COPROC_ATI& b, RECORD_DIFF& d) {
    diff_fields(static_cast<const COPROC&>(a), static_cast<const COPROC&>(b), d);
    d.text("name", a.name, b.name);
    d.text("CALVersion", a.CALVersion, b.CALVersion);
    d.field("version_num", a.version_num, b.version_num);
    d.field("atirt_detected", a.atirt_detected, b.atirt_detected);
    d.field("amdrt_detected", a.amdrt_detected, b.amdrt_detected);
    d.field("target", a.target, b.target);
    d.field("localRAM", a.localRAM, b.localRAM);
    d.field("uncachedRemoteRAM", a.uncachedRemoteRAM, b.uncachedRemoteRAM);
    d.field("cachedRemoteRAM", a.cachedRemoteRAM, b.cachedRemoteRAM);
    d.field("engineClock", a.engineClock, b.engineClock);
    d.field("memoryClock", a.memoryClock, b.memoryClock);
    d.field("wavefrontSize", a.wavefrontSize, b.wavefrontSize);
    d.field("numberOfSIMD", a.numberOfSIMD, b.numberOfSIMD);
    d.field("doublePrecision", a.doublePrecision, b.doublePrecision);
    d.field("pitch_alignment", a.pitch_alignment, b.pitch_alignment);
    d.field("surface_alignment", a.surface_alignment, b.surface_alignment);
    d.field("maxResource1DWidth", a.maxResource1DWidth, b.maxResource1DWidth);
    d.field("maxResource2DWidth", a.maxResource2DWidth, b.maxResource2DWidth);
    d.field("maxResource2DHeight", a.maxResource2DHeight, b.maxResource2DHeight);
}

void diff_fields(const COPROC_INTEL& a, const COPROC_INTEL& b, RECORD_DIFF& d) {
    diff_fields(static_cast<const COPROC&>(a), static_cast<const COPROC&>(b), d);
    d.text("name", a.name, b.name);
    d.text("version", a.version, b.version);
}

void diff_fields(const COPROCS& a, const COPROCS& b, RECORD_DIFF& d) {
    d.field("entry_count", a.entry_count, b.entry_count);
    // Entries past entry_count are compared as well, so two lists with the same live entries can
    // differ through what their unused slots hold.
    for (int i = 0; i < MAX_RSC; i++) {
        RECORD_DIFF::SCOPE scope(d, indexed("coprocs", i));
        diff_fields(a.coprocs[i], b.coprocs[i], d);
    }
    {
        RECORD_DIFF::SCOPE scope(d, "nvidia");
        diff_fields(a.nvidia, b.nvidia, d);
    }
    {
        RECORD_DIFF::SCOPE scope(d, "ati");
        diff_fields(a.ati, b.ati, d);
    }
    RECORD_DIFF::SCOPE scope(d, "intel_gpu");
    diff_fields(a.intel_gpu, b.intel_gpu, d);
}

// Equality means an empty diff, so a member counts only if some diff_fields overload passes it on.
// There is no early exit: the 8 list entries and 3 vendor records each label 3 * 64 array
// elements, which makes 2112 strings even for equal operands. That matters if this is called
// often.
bool operator==(const COPROCS& a, const COPROCS& b) {
    RECORD_DIFF d;
    diff_fields(a, b, d);
    return d.empty();
}
