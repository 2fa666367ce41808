// A line for the person who started the wrapper by hand. The runtime sends
// standard error to stderr.txt in the slot; when it was a terminal at start,
// a copy of that terminal is kept so that a job that cannot even begin says
// why where the person is looking.
#ifndef VMCRADLE_TERMINAL_NOTICE_H
#define VMCRADLE_TERMINAL_NOTICE_H

// Keeps standard error for notices when it is a terminal. Call before the
// runtime redirects it.
void keep_terminal_for_notices();

// Writes "vmcradle: <text>\n" to the kept terminal; nothing without one.
void notify_terminal(const char* text);

#endif
