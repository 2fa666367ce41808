// Running a program as a child without a shell: finding it on the search
// path as the shell does, starting it in a process group of its own with
// its output on one descriptor, and owning it until it is reaped.
#ifndef LIB_CHILD_PROCESS_H
#define LIB_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>

#include "lib/filesys_handles.h"

// The shell's exit statuses for a command it could not find, or found but
// could not execute.
constexpr int PROGRAM_NOT_FOUND = 127;
constexpr int PROGRAM_NOT_EXECUTABLE = 126;

// Finds `name` as the shell does: a name with a slash is taken as it is;
// otherwise the first regular file of that name that may be executed, in
// the directories of `search_path` in order (an empty entry is the current
// directory). 0 with `path` set; PROGRAM_NOT_FOUND when there is no such
// file; PROGRAM_NOT_EXECUTABLE when the only files found may not be executed.
[[nodiscard]] int find_program(const std::string& name, const char* search_path, std::string& path);

// How a child is set up besides its program, arguments and environment.
struct CHILD_SETUP {
    // Its working directory; the parent's when null.
    const char* directory = nullptr;
    // Its standard error apart from its standard output, when not -1.
    int error_fd = -1;
    // Every signal at its default disposition and none blocked, whatever the
    // parent ignores or blocks.
    bool default_signals = false;
    // A file that is no program (no "#!" line) run by /bin/sh as a script;
    // without, starting it fails with ENOEXEC.
    bool scripts_by_shell = true;
    // When not 0, the signal the child gets once its starter ends, however
    // that ends; a child whose starter is gone before it runs its program
    // ends at once. The kernel sends it when the *thread* that started the
    // child ends, not the whole process: start such a child from a thread
    // that lives as long as it should. Linux only (elsewhere the start fails
    // with ENOSYS).
    int parent_death_signal = 0;
};

// What an owner's end kills: the child's whole process group, or the child
// alone (its own children are left to it).
enum class KILL_SCOPE { GROUP, LEADER };

// One child and its process group. Whatever way its owner ends, the group is
// killed and the child reaped unless it was reaped already.
class CHILD_PROCESS {
public:
    using STEADY = std::chrono::steady_clock;

    // With `told_of_end` false the child's end is looked for from time to
    // time even where the kernel would tell of it.
    explicit CHILD_PROCESS(bool told_of_end = true, KILL_SCOPE scope = KILL_SCOPE::GROUP)
        : told_of_end_(told_of_end), scope_(scope) {}
    ~CHILD_PROCESS();
    CHILD_PROCESS(const CHILD_PROCESS&) = delete;
    CHILD_PROCESS& operator=(const CHILD_PROCESS&) = delete;

    // Starts `path` with `argv` and `envp` as the leader of a new process
    // group, standard output and standard error on `output_fd`, standard
    // input from `input_fd`, or inherited when it is -1. A file that is no
    // program (no "#!" line) is run by /bin/sh as a script, as the shell
    // does. 0, or the errno of the failure; there is no child then.
    [[nodiscard]] int start(const char* path, char* const argv[], char* const envp[], int output_fd,
                            int input_fd = -1);
    // The same, set up as `setup` says.
    [[nodiscard]] int start(const char* path, char* const argv[], char* const envp[], int output_fd,
                            int input_fd, const CHILD_SETUP& setup);

    pid_t pid() const { return pid_; }
    // Sends `signal` to the child alone, unless it was reaped already.
    void send_signal(int signal) const;
    // Waits for the child's end and reaps it, appending what it wrote to
    // `output`: `fd` is the read end of the pipe its output goes to (made
    // non-blocking here). Sleeps until the end, then takes what the pipe
    // holds: one wake-up however the output comes; the pipe is emptied at
    // times meanwhile should the output outgrow it. Something the child
    // started may keep the pipe open: the wait is over all the same. False
    // when `deadline` (if `limited`) passed first; the child then still runs.
    // `output` grows to `keep_bytes` at most: the rest is read and dropped.
    [[nodiscard]] bool collect_output(int fd, bool limited, STEADY::time_point deadline,
                                      std::string& output,
                                      std::size_t keep_bytes = std::string::npos);
    // True once the child has ended; reaps it without waiting.
    bool ended();
    void kill_group() const;
    // Kills the child alone (send_signal(SIGKILL)).
    void kill_leader() const;
    // Waits for the child's end and reaps it.
    void wait();
    // The child's exit status, the shell's way: 128 plus the signal that
    // ended it.
    int exit_status() const;
    // The signal that ended the child, or 0 when it exited.
    int end_signal() const;

private:
    bool told_of_end_;
    KILL_SCOPE scope_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = true;
    // Readable once the child has ended; not valid where the kernel offers
    // no such descriptor.
    SCOPED_FD end_fd_;
};

#endif
