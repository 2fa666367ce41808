// Paths of the QEMU backend's files.
#include "tools/qemu/qemu_paths.h"

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

namespace {

// sockaddr_un holds 108 bytes; a deep home gets its socket in /tmp.
const size_t SOCKET_PATH_LIMIT = 100;

}  // namespace

RUN_FILES run_files(const std::string& home, const std::string& machine_uuid) {
    RUN_FILES f;
    f.directory = vboxsim::join_path(home, "vboxsim/qemu/" + machine_uuid);
    f.qmp_socket = vboxsim::join_path(f.directory, "qmp.sock");
    if (f.qmp_socket.size() > SOCKET_PATH_LIMIT) {
        f.qmp_socket = "/tmp/vboxqemu-" + machine_uuid + ".qmp";
    }
    f.serial_log = vboxsim::join_path(f.directory, "serial.log");
    f.firmware_log = vboxsim::join_path(f.directory, "firmware.log");
    f.rx_dump = vboxsim::join_path(f.directory, "net-rx.pcap");
    f.tx_dump = vboxsim::join_path(f.directory, "net-tx.pcap");
    f.qemu_output = vboxsim::join_path(f.directory, "qemu.out");
    return f;
}

void remove_run_files(const RUN_FILES& files) {
    for (const std::string& f : {files.serial_log, files.firmware_log, files.rx_dump, files.tx_dump,
                                 files.qmp_socket, files.qemu_output}) {
        vboxsim::remove_file(f);
    }
    vboxsim::remove_empty_directory(files.directory);
}

std::string overlay_path(const vboxsim::MACHINE_CONFIG& machine, const vboxsim::ATTACHMENT& disk) {
    return vboxsim::join_path(machine.snapshot_folder(), "{" + disk.medium_uuid + "}.qcow2");
}

std::string qemu_option_value(const std::string& value) {
    std::string out;
    for (char c : value) {
        // QEMU reads a doubled comma as a literal one: a,b becomes a,,b.
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

}  // namespace vboxqemu
