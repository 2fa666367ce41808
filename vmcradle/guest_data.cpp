// The floppy content for the guest and the two addresses for the client.
#include "vmcradle/guest_data.h"

#include <cassert>
#include <cstdio>

#include "api/app_init_data.h"
#include "api/reporting.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

void append_line(std::string& text, const char* name, const std::string& value) {
    text += name;
    text += value;
    text += '\n';
}

std::string formatted(const char* format, double value) {
    char buf[64];
    // Seventeen significant digits let the guest read back exactly the same double, at the price
    // of looks: 0.1 is printed as 0.10000000000000001.
    const int length = snprintf(buf, sizeof(buf), format, value);
    // The formats used ("%.17g") print at most 24 characters.
    assert(length > 0 && static_cast<std::size_t>(length) < sizeof(buf));
    (void)length;
    return buf;
}

std::string identity_lines(const APP_INIT_DATA& aid) {
    std::string text;
    append_line(text, "GANTO_USERNAME=", aid.user_name);
    append_line(text, "GANTO_AUTHENTICATOR=", aid.authenticator);
    append_line(text, "GANTO_USERID=", std::to_string(aid.userid));
    append_line(text, "GANTO_HOSTID=", std::to_string(aid.hostid));
    append_line(text, "GANTO_USER_TOTAL_CREDIT=", formatted("%.17g", aid.user_total_credit));
    append_line(text, "GANTO_HOST_TOTAL_CREDIT=", formatted("%.17g", aid.host_total_credit));
    return text;
}

}  // namespace

std::string floppy_content(const APP_INIT_DATA& aid, const VBOX_VM& vm) {
    // Only this branch uses `aid`; the other passes on the file as it stands.
    if (vm.config().enable_cern_dataformat) return identity_lines(aid);
    std::string text;
    if (read_file_string("init_data.xml", text, 0, false) != 0) {
        vmcradle_log("can't write init_data.xml to floppy abstration device\n");
        // Drops whatever a failed read may have left. The caller is not told of the failure and
        // still hands the empty text to write_floppy.
        text.clear();
    }
    return text;
}

void set_floppy_image(APP_INIT_DATA& aid, VBOX_VM& vm) {
    if (!vm.config().enable_floppyio) return;
    std::string text = floppy_content(aid, vm);
    (void)vm.write_floppy(text);
}

namespace {

int report_web_graphics_port(int host_port) {
    std::string url = std::string("http://") + LOOPBACK_HOST + ":" + std::to_string(host_port);
    return ganto_web_graphics_url(url.c_str());
}

}  // namespace

// The rules of the job description come first. The rule for the guest port
// is added at creation; on a later run of the same machine its host port
// comes from the checkpoint.
int VBOX_VM::set_web_graphics_url() {
    for (const PORT_FORWARD& rule : config().port_forwards) {
        if (rule.guest_port == config().pf_guest_port) {
            return report_web_graphics_port(rule.host_port);
        }
    }
    // A host port of 0 means that none is in use, as after a checkpoint that could not be
    // accepted.
    if (config().enable_network && config().pf_guest_port != 0 && ports_.pf_host_port != 0) {
        return report_web_graphics_port(ports_.pf_host_port);
    }
    // Having no web graphics to report counts as success.
    return 0;
}

void set_remote_desktop_info(APP_INIT_DATA&, VBOX_VM& vm) {
    const int port = vm.ports().remote_desktop_port;
    // Without a port nothing is reported, and a file from an earlier run is left as it is.
    if (port == 0) return;
    {
        // The inner block ends the handle's life, and so closes the file, before the client is
        // told the address.
        SCOPED_FILE f(ganto_fopen(REMOTE_DESKTOP_FILE, "w"));
        // The file and the report are independent: if the file cannot be opened, the address still
        // goes to the client.
        if (f) {
            fprintf(f.get(), "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
                    port);
        }
    }
    std::string addr = std::string(LOOPBACK_HOST) + ":" + std::to_string(port);
    (void)ganto_remote_desktop_addr(addr.c_str());
}
