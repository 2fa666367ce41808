// The client's description of the host (processor, memory, disk, operating
// system, VirtualBox version, benchmarks, coprocessors, OpenCL CPU
// platforms), with its reader and writer.
#ifndef LIB_HOST_INFO_H
#define LIB_HOST_INFO_H

#include <cstdio>

#include "lib/coproc.h"

struct HOST_INFO {
    int timezone;
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // lower case once read
    double p_fpops;
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;  // bytes
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];  // written, never read
    char mac_address[256];   // written, never read
    char virtualbox_version[256];
    COPROCS coprocs;
    int opencl_cpu_prop_count;
    OPENCL_CPU_PROP opencl_cpu_prop[MAX_OPENCL_CPU_PLATFORMS];

    HOST_INFO();
    // Every field back to empty or zero, except the coprocessors and the
    // OpenCL CPU entries themselves (their count becomes 0).
    void clear_host_info();

    // Reads up to "/host_info": 0, or ERR_XML_PARSE when the input ends first (the
    // fields read before keep their values). With static_items_only only
    // the benchmarks, the VM-extension flag and host_cpid are taken.
    [[nodiscard]] int parse(XML_PARSER& xp, bool static_items_only);
    // Writes a "host_info" element; include_net_info adds domain_name,
    // ip_addr and mac_address, include_coprocs the coprocessors and the
    // OpenCL CPU entries.
    void write(MIOFILE& out, bool include_net_info, bool include_coprocs) const;

    // The five benchmark values inside a "cpu_benchmarks" element, one
    // element per line: 0, or ERR_XML_PARSE when the element does not end.
    [[nodiscard]] int parse_cpu_benchmarks(FILE* in);
    void write_cpu_benchmarks(FILE* out) const;
};

#endif
