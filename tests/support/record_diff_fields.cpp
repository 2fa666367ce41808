// Field-by-field comparison of the records the init data carries, naming
// the fields that differ.
#include <optional>
#include <string>

#include "api/app_init_data.h"
#include "lib/coproc.h"
#include "lib/host_info.h"
#include "lib/opencl_info.h"
#include "lib/prefs.h"
#include "lib/proxy_info.h"
#include "tests/support/record_diff.h"

namespace {

// Walks the records the init data carries and hands pairs of fields to a RECORD_DIFF, which keeps
// the names of those that differ. Each diff_fields overload handles one record type and goes down
// into nested records through diff_nested, so a name spells out the whole path, such as
// "host_info.coprocs.nvidia.pci_info.bus_id". Some records list their fields here by hand, others
// take them from .def lists expanded by a macro. The equality operators run the same walk on a
// fresh RECORD_DIFF and ask whether it stayed empty, so a field left out of the walk is also
// ignored by ==.
std::string indexed(const char* name, int i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

// Compares the nested records `a` and `b` under `name`.
template <class RECORD>
void diff_nested(const std::string& name, const RECORD& a, const RECORD& b, RECORD_DIFF& d) {
    // The scope must be a named object: it has to live through the diff_fields call so that the
    // nested names get the prefix, and its destructor takes the prefix off again.
    RECORD_DIFF::SCOPE scope(d, name);
    diff_fields(a, b, d);
}

// The hours are compared even when neither span is present, so two absent spans with different
// leftover hours still differ.
void diff_span(const char* name, const TIME_SPAN& a, const TIME_SPAN& b, RECORD_DIFF& d) {
    RECORD_DIFF::SCOPE scope(d, name);
    d.field("present", a.present, b.present);
    d.field("start_hour", a.start_hour, b.start_hour);
    d.field("end_hour", a.end_hour, b.end_hour);
}

// Adds no scope of its own for the week: a difference on day 3 is named "days[3].start_hour" under
// whatever scope the caller has opened.
void diff_days(const TIME_PREFS& a, const TIME_PREFS& b, RECORD_DIFF& d) {
    for (int day = 0; day < 7; day++) {
        std::string name = "days[" + std::to_string(day) + "]";
        diff_span(name.c_str(), a.week.days[day], b.week.days[day], d);
    }
}

// One plain field of a field list, chosen by its type.
template <typename T>
void diff_field(RECORD_DIFF& d, const char* name, const T& a, const T& b) {
    // Overload resolution on T picks the comparison, so a double gets the floating-point rule and
    // an int the integer one.
    d.field(name, a, b);
}

// Being more specialized than the general template, this one wins for char arrays. Without it an
// array would decay to a pointer and the addresses would be compared, making equal texts in two
// records look different.
template <std::size_t N>
void diff_field(RECORD_DIFF& d, const char* name, const char (&a)[N], const char (&b)[N]) {
    d.text(name, a, b);
}

void diff_field(RECORD_DIFF& d, const char* name, const std::optional<std::string>& a,
                const std::optional<std::string>& b) {
    // RECORD_DIFF has no overload for optional strings and its record() is private, so the
    // difference is reported by comparing two literals that are known to differ. An absent string
    // and a present but empty one count as different.
    if (a != b) d.text(name, "a", "b");
}

// Equality as the diff sees it.
template <typename RECORD>
bool no_difference(const RECORD& a, const RECORD& b) {
    // Starts with no scope and no names, so the answer depends on this pair alone.
    RECORD_DIFF d;
    diff_fields(a, b, d);
    return d.empty();
}

}  // namespace

void diff_fields(const PCI_INFO& a, const PCI_INFO& b, RECORD_DIFF& d) {
    d.field("present", a.present, b.present);
    d.field("bus_id", a.bus_id, b.bus_id);
    d.field("device_id", a.device_id, b.device_id);
    d.field("domain_id", a.domain_id, b.domain_id);
}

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
    // Compares the full arrays whatever count says, so stale values in unused slots also make two
    // records differ.
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        // The string made by indexed() lives until the end of the full statement, long enough for
        // record() to copy the name from its c_str().
        d.field(indexed("device_nums", i).c_str(), a.device_nums[i], b.device_nums[i]);
        d.field(indexed("usage", i).c_str(), a.usage[i], b.usage[i]);
        d.field(indexed("pending_usage", i).c_str(), a.pending_usage[i], b.pending_usage[i]);
    }
    diff_nested("pci_info", a.pci_info, b.pci_info, d);
    diff_nested("opencl_device", a.opencl_device, b.opencl_device, d);
}

void diff_fields(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b, RECORD_DIFF& d) {
    // The casts select the COPROC overload; without them this function would call itself without
    // end. No scope is opened, so the inherited fields appear beside the derived ones, as
    // "nvidia.count" and "nvidia.warpSize".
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
    // All slots are compared, not just the first pci_info_count of them.
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        diff_nested(indexed("pci_infos", i), a.pci_infos[i], b.pci_infos[i], d);
    }
}

void diff_fields(const COPROC_ATI& a, const COPROC_ATI& b, RECORD_DIFF& d) {
    // As for COPROC_NVIDIA, the casts reach the base overload and avoid endless recursion.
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
    // Runs to MAX_RSC rather than to entry_count, so entries past the count take part in equality
    // too.
    for (int i = 0; i < MAX_RSC; i++) {
        diff_nested(indexed("coprocs", i), a.coprocs[i], b.coprocs[i], d);
    }
    diff_nested("nvidia", a.nvidia, b.nvidia, d);
    diff_nested("ati", a.ati, b.ati, d);
    diff_nested("intel_gpu", a.intel_gpu, b.intel_gpu, d);
}

bool operator==(const COPROCS& a, const COPROCS& b) { return no_difference(a, b); }

void diff_fields(const PROXY_INFO& a, const PROXY_INFO& b, RECORD_DIFF& d) {
// Each RECORD_FIELD line of the list becomes one diff_field call, with #name giving the reported
// name. The kind argument is dropped because the member's own type picks the overload; a field
// added to the list is compared without a change here.
#define RECORD_FIELD(kind, name) diff_field(d, #name, a.name, b.name);
#include "lib/proxy_info_fields.def"
#undef RECORD_FIELD
}

void diff_fields(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b, RECORD_DIFF& d) {
#define RECORD_FIELD(kind, name) diff_field(d, #name, a.name, b.name);
#include "lib/opencl_device_fields.def"
#undef RECORD_FIELD
}

void diff_fields(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b, RECORD_DIFF& d) {
    d.text("platform_vendor", a.platform_vendor, b.platform_vendor);
    diff_nested("opencl_device", a.opencl_device, b.opencl_device, d);
}

bool operator==(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b) { return no_difference(a, b); }

void diff_fields(const HOST_INFO& a, const HOST_INFO& b, RECORD_DIFF& d) {
    d.field("timezone", a.timezone, b.timezone);
    d.text("domain_name", a.domain_name, b.domain_name);
    d.text("ip_addr", a.ip_addr, b.ip_addr);
    d.text("host_cpid", a.host_cpid, b.host_cpid);
    d.field("p_ncpus", a.p_ncpus, b.p_ncpus);
    d.text("p_vendor", a.p_vendor, b.p_vendor);
    d.text("p_model", a.p_model, b.p_model);
    d.text("p_features", a.p_features, b.p_features);
    d.field("p_fpops", a.p_fpops, b.p_fpops);
    d.field("p_iops", a.p_iops, b.p_iops);
    d.field("p_membw", a.p_membw, b.p_membw);
    d.field("p_calculated", a.p_calculated, b.p_calculated);
    d.field("p_vm_extensions_disabled", a.p_vm_extensions_disabled, b.p_vm_extensions_disabled);
    d.field("m_nbytes", a.m_nbytes, b.m_nbytes);
    d.field("m_cache", a.m_cache, b.m_cache);
    d.field("m_swap", a.m_swap, b.m_swap);
    d.field("d_total", a.d_total, b.d_total);
    d.field("d_free", a.d_free, b.d_free);
    d.text("os_name", a.os_name, b.os_name);
    d.text("os_version", a.os_version, b.os_version);
    d.text("product_name", a.product_name, b.product_name);
    d.text("mac_address", a.mac_address, b.mac_address);
    d.text("virtualbox_version", a.virtualbox_version, b.virtualbox_version);
    diff_nested("coprocs", a.coprocs, b.coprocs, d);
    d.field("opencl_cpu_prop_count", a.opencl_cpu_prop_count, b.opencl_cpu_prop_count);
    // Covers the whole array, including entries beyond opencl_cpu_prop_count.
    for (int i = 0; i < MAX_OPENCL_CPU_PLATFORMS; i++) {
        diff_nested(indexed("opencl_cpu_prop", i), a.opencl_cpu_prop[i], b.opencl_cpu_prop[i], d);
    }
}

bool operator==(const HOST_INFO& a, const HOST_INFO& b) { return no_difference(a, b); }

void diff_fields(const TIME_PREFS& a, const TIME_PREFS& b, RECORD_DIFF& d) {
    // The record itself is passed as a TIME_SPAN, so its own present, start_hour and end_hour are
    // reported under "everyday", apart from the seven days.
    diff_span("everyday", a, b, d);
    diff_days(a, b, d);
}

void diff_fields(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b, RECORD_DIFF& d) {
    d.field("mod_time", a.mod_time, b.mod_time);
// Only the member is used from each list line. Stringizing it keeps a dotted member whole, so no
// scope is needed for it.
#define GLOBAL_PREF(type, element, member, default_value, rule) \
    d.field(#member, a.member, b.member);
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF
    // The everyday hours are preferences of their own, above.
    d.field("cpu_times.present", a.cpu_times.present, b.cpu_times.present);
    d.field("net_times.present", a.net_times.present, b.net_times.present);
    {
        // The braces end this scope before the next one opens; otherwise the network days would be
        // named "cpu_times.net_times.days[0]" and so on. diff_days is called instead of the
        // TIME_PREFS overload, which would report the everyday hours a second time.
        RECORD_DIFF::SCOPE scope(d, "cpu_times");
        diff_days(a.cpu_times, b.cpu_times, d);
    }
    {
        RECORD_DIFF::SCOPE scope(d, "net_times");
        diff_days(a.net_times, b.net_times, d);
    }
    d.text("source_project", a.source_project, b.source_project);
    d.text("source_scheduler", a.source_scheduler, b.source_scheduler);
    d.field("host_specific", a.host_specific, b.host_specific);
}

bool operator==(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b) { return no_difference(a, b); }

void diff_fields(const APP_INIT_DATA& a, const APP_INIT_DATA& b, RECORD_DIFF& d) {
// The macro ignores how and empty, which play no part in comparing; the field's type alone decides
// between value, text and optional string.
#define INIT_DATA_FIELD(how, field, empty) diff_field(d, #field, a.field, b.field);
#include "api/app_init_data_fields.def"
#undef INIT_DATA_FIELD
    // These records have diff_fields overloads of their own, so they go through diff_nested and
    // their names start with the member's name.
    diff_nested("host_info", a.host_info, b.host_info, d);
    diff_nested("proxy_info", a.proxy_info, b.proxy_info, d);
    diff_nested("global_prefs", a.global_prefs, b.global_prefs, d);
}

bool operator==(const APP_INIT_DATA& a, const APP_INIT_DATA& b) { return no_difference(a, b); }
