// "modifyvm": the machine settings the wrapper (and a maintainer) may change,
// checked as VirtualBox checks them and stored in the settings file.
#include <cctype>
#include <cstring>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_ostypes.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// Selects the check that value_fits applies to an option's value and the form in which it is
// stored.
enum class KIND { ON_OFF, NUMBER, CHOICE, TEXT };

// One row per option that stores a single value under a settings key. The fields low and high
// matter only for NUMBER, and choices only for CHOICE, where it must not be null because
// value_fits builds a string from it.
struct OPTION_RULE {
    const char* option;  // without the adapter or port number
    const char* key;     // settings key (the number is appended for numbered options)
    int max_index;       // 0: not numbered; else numbered 1..max_index
    KIND kind;
    long long low;
    long long high;
    // The bars at both ends are needed: value_fits searches for the value with a bar on each side,
    // so the first and last words match like the others.
    const char* choices;  // "|a|b|c|" for kChoice
};

// Kept apart from the table because two spellings of the option, "--audio" and "--audio-driver",
// accept the same drivers.
const char* const AUDIO_DRIVERS = "|none|null|default|pulse|alsa|oss|coreaudio|dsound|";
const char* const SHARING_MODES = "|disabled|hosttoguest|guesttohost|bidirectional|";

// Several rows may share a key: "--usb" and "--usbohci" both set "usb", and the later one on the
// command line wins. showvminfo reads the settings back by these keys, so renaming one here means
// changing it there too. Options with two values or with effects outside the settings map are
// handled in MODIFY_VM instead.
const OPTION_RULE OPTIONS[] = {
    {"--memory", "memory", 0, KIND::NUMBER, 4, 2097152, nullptr},
    {"--cpus", "cpus", 0, KIND::NUMBER, 1, 64, nullptr},
    {"--vram", "vram", 0, KIND::NUMBER, 0, 256, nullptr},
    {"--cpuexecutioncap", "cpuexecutioncap", 0, KIND::NUMBER, 1, 100, nullptr},
    {"--monitorcount", "monitorcount", 0, KIND::NUMBER, 1, 64, nullptr},
    {"--acpi", "acpi", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--ioapic", "ioapic", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--hpet", "hpet", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--pae", "pae", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--longmode", "longmode", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--apic", "apic", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--x2apic", "x2apic", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--hwvirtex", "hwvirtex", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--nestedpaging", "nestedpaging", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--largepages", "largepages", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vtxvpid", "vtxvpid", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vtxux", "vtxux", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--rtcuseutc", "rtcuseutc", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--accelerate3d", "accelerate3d", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--pagefusion", "pagefusion", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--usb", "usb", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--usbohci", "usb", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--usbehci", "ehci", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--usbxhci", "xhci", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vrde", "vrde", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vrdemulticon", "vrdemulticon", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vrdereusecon", "vrdereusecon", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vrdevideochannel", "vrdevideochannel", 0, KIND::ON_OFF, 0, 0, nullptr},
    {"--vrdeport", "vrdeport", 0, KIND::TEXT, 0, 0, nullptr},
    {"--vrdeaddress", "vrdeaddress", 0, KIND::TEXT, 0, 0, nullptr},
    {"--vrdeauthlibrary", "vrdeauthlibrary", 0, KIND::TEXT, 0, 0, nullptr},
    {"--vrdeextpack", "vrdeextpack", 0, KIND::TEXT, 0, 0, nullptr},
    {"--vrdeauthtype", "vrdeauthtype", 0, KIND::CHOICE, 0, 0, "|null|external|guest|"},
    {"--chipset", "chipset", 0, KIND::CHOICE, 0, 0, "|piix3|ich9|"},
    {"--firmware", "firmware", 0, KIND::CHOICE, 0, 0, "|bios|efi|efi32|efi64|"},
    {"--graphicscontroller", "graphicscontroller", 0, KIND::CHOICE, 0, 0,
     "|none|vboxvga|vmsvga|vboxsvga|"},
    {"--paravirtprovider", "paravirtprovider", 0, KIND::CHOICE, 0, 0,
     "|none|default|legacy|minimal|hyperv|kvm|"},
    {"--audio", "audio", 0, KIND::CHOICE, 0, 0, AUDIO_DRIVERS},
    {"--audio-driver", "audio", 0, KIND::CHOICE, 0, 0, AUDIO_DRIVERS},
    {"--clipboard", "clipboard", 0, KIND::CHOICE, 0, 0, SHARING_MODES},
    {"--clipboard-mode", "clipboard", 0, KIND::CHOICE, 0, 0, SHARING_MODES},
    {"--draganddrop", "draganddrop", 0, KIND::CHOICE, 0, 0, SHARING_MODES},
    {"--drag-and-drop", "draganddrop", 0, KIND::CHOICE, 0, 0, SHARING_MODES},
    {"--groups", "groups", 0, KIND::TEXT, 0, 0, nullptr},
    {"--boot", "boot", 4, KIND::CHOICE, 0, 0, "|none|floppy|dvd|disk|net|"},
    {"--nic", "nic", 8, KIND::CHOICE, 0, 0,
     "|none|null|nat|bridged|intnet|hostonly|generic|natnetwork|"},
    {"--nictype", "nictype", 8, KIND::CHOICE, 0, 0,
     "|Am79C970A|Am79C973|Am79C960|82540EM|82543GC|82545EM|virtio|"},
    {"--cableconnected", "cableconnected", 8, KIND::ON_OFF, 0, 0, nullptr},
    {"--nicspeed", "nicspeed", 8, KIND::NUMBER, 0, 4194304, nullptr},
    {"--natdnsproxy", "natdnsproxy", 8, KIND::ON_OFF, 0, 0, nullptr},
    {"--natdnshostresolver", "natdnshostresolver", 8, KIND::ON_OFF, 0, 0, nullptr},
    {"--bridgeadapter", "bridgeadapter", 8, KIND::TEXT, 0, 0, nullptr},
    {"--hostonlyadapter", "hostonlyadapter", 8, KIND::TEXT, 0, 0, nullptr},
    {"--intnet", "intnet", 8, KIND::TEXT, 0, 0, nullptr},
};

// Splits "--natpf1" into the option "--natpf" and index 1.
void split_index(const std::string& option, std::string& base, int& index) {
    // Walks back over the trailing digits only, so "--nic8" gives "--nic" and 8, while
    // "--accelerate3d" stays whole because it ends in a letter.
    size_t digits = option.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(option[digits - 1]))) --digits;
    base = option.substr(0, digits);
    // Index 0 means that no number was given. The numbered options start at 1, so the range checks
    // in find_rule and apply_option turn it down.
    index = digits < option.size() ? std::atoi(option.c_str() + digits) : 0;
}

// Plain rules compare the whole option, numbered ones the part before the digits plus the range.
// "--nic8" matches, while "--nic9", "--nic" and "--memory1" give a null pointer.
const OPTION_RULE* find_rule(const std::string& option, int& index) {
    std::string base;
    split_index(option, base, index);
    for (const OPTION_RULE& rule : OPTIONS) {
        if (rule.max_index == 0 && option == rule.option) {
            // Tells apply_option to use the key as it is, without a number behind it.
            index = 0;
            return &rule;
        }
        if (rule.max_index > 0 && base == rule.option && index >= 1 && index <= rule.max_index) {
            return &rule;
        }
    }
    return nullptr;
}

// Checks the value against the rule and fills in the text to store. The stored text counts only
// when the result is true, since some kinds set it before the check has passed.
bool value_fits(const OPTION_RULE& rule, const std::string& value, std::string& stored) {
    bool flag = false;
    long long number = 0;
    switch (rule.kind) {
        case KIND::ON_OFF:
            stored = value;
            return parse_on_off(value, flag);
        case KIND::NUMBER:
            stored = value;
            return parse_number(value, rule.low, rule.high, number);
        case KIND::CHOICE: {
            // The bars make the search match a whole word: "net" becomes "|net|" and is not found
            // inside "|intnet|".
            std::string wanted = "|" + to_lower(value) + "|";
            std::string choices = to_lower(rule.choices);
            size_t at = choices.find(wanted);
            if (at == std::string::npos) return false;
            // Takes the spelling from the table, not from the user: "82540em" is stored as
            // "82540EM". The position found in the lower-case list is used in the original one, so
            // to_lower must keep the length; the 1 skips the leading bar.
            stored = std::string(rule.choices).substr(at + 1, value.size());
            return true;
        }
        case KIND::TEXT:
            stored = value;
            return true;
    }
    // Each KIND returns inside the switch; this line gives the function a result for a value
    // outside the enumeration.
    return false;
}

// Applies the options one by one to the machine held in memory, and to the registry entry when the
// name changes. It writes no file itself: cmd_modifyvm saves once every option has been accepted.
// The three references must outlive the object.
class MODIFY_VM {
public:
    MODIFY_VM(CONTEXT& ctx, HOME_STORE& store, MACHINE_CONFIG& machine)
        : ctx_(ctx), store_(store), m_(machine) {}
    int apply(ARG_READER& reader);

private:
    int apply_option(const std::string& option, ARG_READER& reader);
    int apply_port(const std::string& key, const std::string& option, ARG_READER& reader);
    int apply_natpf(int nic, const std::string& option, ARG_READER& reader);
    int add_nat_rule(int nic, const std::string& rule);
    int apply_special(const std::string& option, const std::string& value);
    // Common form for a value that is well placed but not acceptable; unknown options and missing
    // values go through the syntax reports instead.
    int invalid(const std::string& message) {
        return report_invalid_argument(ctx_, message, "Machine", "IMachine", "ModifyVM",
                                       "VBoxManageModifyVM.cpp");
    }

    CONTEXT& ctx_;
    HOME_STORE& store_;
    MACHINE_CONFIG& m_;
};

int MODIFY_VM::apply(ARG_READER& reader) {
    std::string option;
    while (reader.next(option)) {
        // Stops at the first option that fails and hands its status on. This relies on EXIT_OK
        // being zero and on the error reports returning something else.
        if (int status = apply_option(option, reader)) return status;
    }
    return EXIT_OK;
}

// Ports and NAT rules are handled first because they read their own values, one or two of them.
// All other options take exactly one value, which is read here.
int MODIFY_VM::apply_option(const std::string& option, ARG_READER& reader) {
    std::string base;
    int index = 0;
    split_index(option, base, index);
    if ((base == "--uart" && index >= 1 && index <= 4) ||
        (base == "--lpt" && index >= 1 && index <= 2)) {
        // Dropping the two dashes gives the settings key, so "--uart1" is stored as "uart1".
        return apply_port(base.substr(2) + std::to_string(index), option, reader);
    }
    if (base == "--natpf" && index >= 1 && index <= 8) return apply_natpf(index, option, reader);
    std::string value;
    const OPTION_RULE* rule = find_rule(option, index);
    // These options need more than a table row: they change other fields, touch the registry or
    // have checks of their own. A new one must be named here and get its own branch in
    // apply_special.
    bool special = option == "--name" || option == "--ostype" || option == "--description" ||
                   (base == "--macaddress" && index >= 1 && index <= 8) ||
                   (base == "--nicbandwidthgroup" && index >= 1 && index <= 8);
    // The name is checked before the value is read, so an unknown option at the end of the line is
    // reported as invalid and not as lacking a value.
    if (rule == nullptr && !special) {
        return report_syntax_error(ctx_, "Invalid parameter '" + option + "'");
    }
    if (!reader.take_value(value)) return report_missing_value(ctx_, option);
    if (special) return apply_special(option, value);
    std::string stored;
    if (!value_fits(*rule, value, stored)) {
        return invalid("Invalid " + option + " argument '" + value + "'");
    }
    // For numbered options the index becomes part of the key: "--nic2 nat" sets "nic2", "--memory
    // 512" sets "memory".
    m_.settings[std::string(rule->key) + (index > 0 ? std::to_string(index) : "")] = stored;
    return EXIT_OK;
}

// Takes one value for "off" and two otherwise. "--uart1 0x3F8 4" is stored as "0x3F8 4", and
// showvminfo later turns the blank into a comma.
int MODIFY_VM::apply_port(const std::string& key, const std::string& option, ARG_READER& reader) {
    std::string value;
    if (!reader.take_value(value)) return report_missing_value(ctx_, option);
    if (value == "off") {
        m_.settings[key] = "off";
        return EXIT_OK;
    }
    std::string irq;
    if (!reader.take_value(irq)) return report_missing_value(ctx_, option);
    long long number = 0;
    // Only the range matters here; the number itself is dropped and the IRQ is stored as it was
    // typed.
    if (!parse_number(irq, 0, 255, number)) {
        return invalid("Invalid " + option + " IRQ '" + irq + "'");
    }
    m_.settings[key] = value + " " + irq;
    return EXIT_OK;
}

// Either "delete" and a rule name, or a whole rule in one value. The word "delete" decides which,
// so it is tested before the value is split.
int MODIFY_VM::apply_natpf(int nic, const std::string& option, ARG_READER& reader) {
    std::string value;
    if (!reader.take_value(value)) return report_missing_value(ctx_, option);
    if (value != "delete") return add_nat_rule(nic, value);
    std::string name;
    if (!reader.take_value(name)) return report_missing_value(ctx_, option);
    for (auto it = m_.nat_rules.begin(); it != m_.nat_rules.end(); ++it) {
        // Names are matched per adapter, so a rule of the same name on another adapter stays.
        if (it->nic == nic && it->name == name) {
            // Erasing makes the iterator invalid, so the function returns at once instead of going
            // on with the loop.
            m_.nat_rules.erase(it);
            return EXIT_OK;
        }
    }
    return invalid("A NAT rule of this name does not exist");
}

// Leaves the port untouched on failure. The limit of 65535 keeps the conversion to int from losing
// anything.
bool parse_port(const std::string& text, int& port) {
    long long value = 0;
    if (!parse_number(text, 0, 65535, value)) return false;
    port = static_cast<int>(value);
    return true;
}

// Expects six fields split by commas: name, protocol, host IP, host port, guest IP, guest port.
// Name and both IPs may be empty: ",tcp,,2222,,22" is accepted and gets the name "tcp_2222_22".
int MODIFY_VM::add_nat_rule(int nic, const std::string& rule) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = rule.find(',', start);
        // For the last field comma is npos; the length is then larger than what is left, and
        // substr stops at the end of the string.
        parts.push_back(rule.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    NAT_RULE r;
    r.nic = nic;
    // The count must be checked before the fields are read by index. Empty fields count, so a rule
    // with too few or too many commas fails here.
    if (parts.size() != 6) return report_syntax_error(ctx_, "Invalid NAT rule '" + rule + "'");
    r.name = parts[0];
    r.protocol = to_lower(parts[1]);
    r.host_ip = parts[2];
    r.guest_ip = parts[4];
    if ((r.protocol != "tcp" && r.protocol != "udp") || !parse_port(parts[3], r.host_port) ||
        !parse_port(parts[5], r.guest_port)) {
        return invalid("Invalid NAT rule '" + rule + "'");
    }
    // The default name is built before the duplicate checks, so it is tested like a name that was
    // typed.
    if (r.name.empty()) r.name = r.protocol + "_" + parts[3] + "_" + parts[5];
    for (const NAT_RULE& other : m_.nat_rules) {
        // Names and host ports need to be unique only within one adapter.
        if (other.nic != nic) continue;
        if (other.name == r.name) return invalid("A NAT rule of this name already exists");
        // On one adapter and host IP, tcp 2222 and udp 2222 can stand side by side, but a second
        // tcp 2222 is refused whatever its guest port.
        if (other.protocol == r.protocol && other.host_ip == r.host_ip &&
            other.host_port == r.host_port) {
            return invalid("A NAT rule for this host port and this host IP already exists");
        }
    }
    m_.nat_rules.push_back(r);
    return EXIT_OK;
}

// Relies on apply_option to let through only the options it lists: the last branch handles
// "--nicbandwidthgroup" without testing for it.
int MODIFY_VM::apply_special(const std::string& option, const std::string& value) {
    if (option == "--name") {
        if (value.empty()) return invalid("Invalid machine name");
        m_.name = value;
        // The registry keeps its own copy of the name, so both must change together. The entry is
        // looked up by uuid, which the renaming does not affect.
        if (REGISTERED_MACHINE* entry = store_.registry.find_machine_by_uuid(m_.uuid)) {
            entry->name = value;
        }
    } else if (option == "--ostype") {
        if (!is_valid_os_type(value)) return invalid("Guest OS type '" + value + "' is invalid");
        m_.os_type = value;
    } else if (option == "--description") {
        m_.description = value;
    } else if (option.compare(0, 12, "--macaddress") == 0) {
        // "--macaddress" is 12 characters long, so the rest is the adapter number: "--macaddress1"
        // gives the key "macaddress1".
        std::string key = "macaddress" + option.substr(12);
        // True in the end only for exactly 12 characters that are all hex digits; separators such
        // as colons make it false.
        bool hex = value.size() == 12;
        for (char c : value) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        // "auto" joins the fixed first six digits with the first six of a new uuid, which gives
        // the same 12 characters a typed address must have.
        if (value == "auto")
            m_.settings[key] = "080027" + to_lower(new_uuid().substr(0, 6));
        else if (hex)
            m_.settings[key] = value;
        else
            return invalid("Invalid MAC address format '" + value + "'");
        // Both ways of setting the address end in upper case, so "080027ab12cd" is stored as
        // "080027AB12CD".
        for (char& c : m_.settings[key]) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    } else {
        std::string key = "nicbandwidthgroup" + option.substr(std::strlen("--nicbandwidthgroup"));
        // The group must already exist on this machine. "none" needs no group and is stored as an
        // empty setting.
        if (value != "none" && m_.find_bandwidth_group(value) == nullptr) {
            API_ERROR error{"The bandwidth group '" + value + "' does not exist",
                            VBOX_E_OBJECT_NOT_FOUND,
                            "BandwidthControl",
                            "IBandwidthControl",
                            "GetBandwidthGroup(bstrName.raw(), ...)",
                            "VBoxManageModifyVM.cpp",
                            1582};
            return report_api_error(ctx_, error);
        }
        m_.settings[key] = value == "none" ? "" : value;
    }
    return EXIT_OK;
}

}  // namespace

// Loads the machine, applies all options in memory and then saves, so a command with one bad
// option among several stores none of them.
int cmd_modifyvm(CONTEXT& ctx, const ARGS& args) {
    if (args.empty()) return report_syntax_error(ctx, "Not enough parameters");
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!find_unlocked_machine(store, args[0], machine, status, "VBoxManageModifyVM.cpp")) {
        return status;
    }
    // Starts at 1 because args[0] is the machine.
    ARG_READER reader(args, 1);
    MODIFY_VM modify(ctx, store, machine);
    if (int failed = modify.apply(reader)) return failed;
    // The machine is saved first, and the registry only if that worked. The registry is saved each
    // time, as a new name is kept there too.
    if (!store.save(machine) || !store.save_registry()) return EXIT_FAILED;
    return EXIT_OK;
}

}  // namespace vboxsim
