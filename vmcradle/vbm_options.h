// How vbm_popen runs one VBoxManage command, and the usual ways as presets:
//   vm.vbm_popen(command, output, vbm_change("pause VM"));
#ifndef VMCRADLE_VBM_OPTIONS_H
#define VMCRADLE_VBM_OPTIONS_H

// The time limit of an ordinary command, in seconds.
constexpr unsigned int VBM_ORDINARY_TIMEOUT = 45;

struct VBM_OPTIONS {
    // Names the request in the error report ("start VM", "VM state", ...).
    const char* label;
    // Log the error report after a final failure.
    bool report_errors;
    // Try any failure again (the well-known VirtualBox failures always are).
    bool retry_on_failure;
    // Seconds per attempt; 0 for as long as it takes.
    unsigned int timeout;
    // A trace entry after every attempt.
    bool trace;
};

// A command the job needs done: errors reported, failures retried.
constexpr VBM_OPTIONS vbm_change(const char* label) {
    return {label, true, true, VBM_ORDINARY_TIMEOUT, true};
}
// Tried once, errors reported: what a second attempt would not mend.
constexpr VBM_OPTIONS vbm_once(const char* label) {
    return {label, true, false, VBM_ORDINARY_TIMEOUT, true};
}
// A probe or a step whose failure does not matter: once, not reported.
constexpr VBM_OPTIONS vbm_quiet(const char* label) {
    return {label, false, false, VBM_ORDINARY_TIMEOUT, true};
}
// The state query of the loop: quiet and not traced either.
constexpr VBM_OPTIONS vbm_poll(const char* label) {
    return {label, false, false, VBM_ORDINARY_TIMEOUT, false};
}
// The same, for a command that may take minutes (starting, snapshots).
constexpr VBM_OPTIONS untimed(VBM_OPTIONS options) {
    options.timeout = 0;
    return options;
}
// The same, failures tried again.
constexpr VBM_OPTIONS retried(VBM_OPTIONS options) {
    options.retry_on_failure = true;
    return options;
}

#endif
