// client-emu: runs a job in a slot directory as the ganto client would and
// tells how it went. See README.md in this folder.
#include <csignal>
#include <cstdio>
#include <string>

#include "tools/client-emu/emu_check.h"
#include "tools/client-emu/emu_display.h"
#include "tools/client-emu/emu_options.h"
#include "tools/client-emu/emu_session.h"

namespace {

void count_interrupt(int) { emu_interrupts = emu_interrupts + 1; }

void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = count_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A closed display must not end the emulator while the job runs; reading
    // the terminal from the background fails instead of stopping it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    EMU_OPTIONS options;
    std::string error;
    switch (parse_emu_options(argc, argv, options, error)) {
        case PARSE_RESULT::help:
            print_emu_help(stdout);
            return std::fflush(stdout) == 0 ? EMU_EXIT_SUCCESS : EMU_EXIT_SETUP;
        case PARSE_RESULT::version:
            print_emu_version(stdout);
            return std::fflush(stdout) == 0 ? EMU_EXIT_SUCCESS : EMU_EXIT_SETUP;
        case PARSE_RESULT::error:
            std::fprintf(stderr, "client-emu: %s\nTry 'client-emu --help'.\n", error.c_str());
            return EMU_EXIT_USAGE;
        case PARSE_RESULT::check:
            return check_job(options, stdout);
        case PARSE_RESULT::run:
            break;
    }
    install_signal_handlers();
    EMU_DISPLAY display(options.display, stdout);
    EMU_SESSION session(options, display);
    return session.run();
}
