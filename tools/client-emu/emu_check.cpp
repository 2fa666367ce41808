// Checking a job before it runs.
#include "tools/client-emu/emu_check.h"

#include <map>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "tools/client-emu/emu_session.h"
#include "tools/qemu/image/disk_format.h"
#include "vmcradle/job_description.h"
#include "vmcradle/shared_dir.h"

namespace {

// Judges a job description and the disk and shared files it calls for, prints each finding as a
// line and turns the result into an exit code. locate() settles the description's path, the folder
// beside it and the files given by hand; job_file() then picks between the last two. check_job()
// has the description read first and goes on to the files only if that worked, since the
// configuration decides which files are needed. JOB_CHECK prints and counts the findings along the
// way, and its end() gives the totals and the code.
struct JOB_FILES {
    std::string description;                   // the job description's path
    std::string folder;                        // where its files are looked for
    std::map<std::string, std::string> given;  // slot name -> path, from --file
};

JOB_FILES locate(const EMU_OPTIONS& options) {
    JOB_FILES job;
    // Trailing slashes go, so "jobs/a/" becomes "jobs/a"; the size test keeps "/" itself from
    // becoming empty.
    std::string path = options.check;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (is_dir_follow_symlinks(path.c_str())) {
        job.folder = path;
        job.description = path + "/vbox_job.xml";
    } else {
        job.description = path;
        std::size_t slash = path.find_last_of('/');
        // "job.xml" gives ".", "/job.xml" gives "/" and "a/job.xml" gives "a". The root needs its
        // own case because cutting at position 0 would leave an empty folder.
        job.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
    // When a name is given twice, the later entry replaces the earlier one.
    for (const SLOT_FILE& f : options.files) job.given[f.name] = f.source;
    return job;
}

// Where the run would take the slot file `name` from.
std::string job_file(const JOB_FILES& job, const std::string& name) {
    // A given path wins even when no file is there; the folder is not tried as a second choice, so
    // the check then reports the given path as missing.
    auto given = job.given.find(name);
    return given != job.given.end() ? given->second : job.folder + "/" + name;
}

// The line of the first element `element` holding `value`; 0 when not found.
int element_line(const std::string& text, const std::string& element, const std::string& value) {
    const std::string open = "<" + element + ">";
    std::size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        std::size_t end = text.find('<', at + open.size());
        std::string inside = text.substr(at + open.size(), end - at - open.size());
        // Searching instead of comparing lets the value stand among spaces or line breaks inside
        // the element.
        if (inside.find(value) != std::string::npos) {
            int line = 1;
            for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
            return line;
        }
        at += open.size();
    }
    return 0;
}

class JOB_CHECK {
public:
    JOB_CHECK(const JOB_FILES& job, std::FILE* out) : job_(job), out_(out) {}

    void add(const JOB_PROBLEM& p) {
        std::fprintf(
            out_, "%s:%s %s: %s\n", job_.description.c_str(),
            p.line > 0 ? (std::to_string(p.line) + ":").c_str() : "", p.error ? "error" : "warning",
            job_problem_text(JOB_PROBLEM{p.error, 0, p.element, p.what, p.advice}).c_str());
        (p.error ? errors_ : warnings_)++;
    }
    void note(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }

    void check_copied_files(const VBOX_JOB_CONFIG& config, const std::string& text) {
        const char* element = job_element(&VBOX_JOB_CONFIG::copy_to_shared);
        for (const std::string& name : config.copy_to_shared) {
            if (!is_shared_name_safe(name)) continue;  // told by the reader
            std::string path = job_file(job_, name);
            if (is_file_follow_symlinks(path.c_str())) continue;
            add(JOB_PROBLEM{true, element_line(text, element, name), element,
                            "'" + name + "' is missing: there is no file " + path +
                                ", so nothing is copied to the shared directory",
                            "put the file beside the job description, or give it with --file"});
        }
    }

    // `why` is the wording for the message, such as "cache disk", and `expected` the format the
    // file must have. A missing file is reported and ends the check of this disk, as there is no
    // content to judge.
    void check_disk(const std::string& name, const std::string& expected, const char* why) {
        std::string path = job_file(job_, name);
        if (!is_file_follow_symlinks(path.c_str())) {
            add(JOB_PROBLEM{
                true, 0, "",
                std::string("the ") + why + " " + name + " is missing: there is no file " + path,
                "put it beside the job description, or give it with --file " +
                    std::string("PATH=") + name});
            return;
        }
        DISK_FORMAT format = sniff_disk_format(path);
        std::string problem = disk_format_problem(path, expected);
        if (!problem.empty()) {
            add(JOB_PROBLEM{true, 0, "", problem, ""});
        } else {
            // A note is not counted, so a disk that passes still lets end() say that no problem
            // was found.
            note(path + ": " + disk_format_words(format) +
                 (format == DISK_FORMAT::stand_in ? ", for rehearsals on the stand-in only" : ""));
        }
    }

    int end() {
        if (errors_ == 0 && warnings_ == 0) {
            note(job_.description + ": no problem found");
        } else {
            note(std::to_string(errors_) + " error" + (errors_ == 1 ? "" : "s") + ", " +
                 std::to_string(warnings_) + " warning" + (warnings_ == 1 ? "" : "s"));
        }
        // Warnings alone do not fail the job: with 0 errors and 2 warnings the line reads "0
        // errors, 2 warnings" and the result is EMU_EXIT_SUCCESS.
        return errors_ ? EMU_EXIT_JOB_ERROR : EMU_EXIT_SUCCESS;
    }

private:
    // Held by reference, so the JOB_FILES must outlive this object; check_job() declares it first.
    const JOB_FILES& job_;
    std::FILE* out_;
    int errors_ = 0;
    int warnings_ = 0;
};

}  // namespace

int check_job(const EMU_OPTIONS& options, std::FILE* out) {
    JOB_FILES job = locate(options);
    VBOX_JOB_CONFIG config;
    std::vector<JOB_PROBLEM> problems;
    std::string stop;
    int retval = read_job_description(job.description.c_str(), config, problems, stop);
    JOB_CHECK check(job, out);
    // Printed before retval is looked at, so that problems collected before the reader gave up are
    // shown as well.
    for (const JOB_PROBLEM& p : problems) check.add(p);
    if (retval != 0) {
        std::fprintf(out, "%s: error: %s\n", job.description.c_str(), stop.c_str());
        // A description that cannot be opened leaves nothing to check, which is a setup fault; any
        // other failure is put down to the job.
        return retval == ERR_FOPEN ? EMU_EXIT_SETUP : EMU_EXIT_JOB_ERROR;
    }
    std::string text;
    (void)read_file_string(job.description.c_str(), text, 1 << 20);
    check.check_copied_files(config, text);
    if (config.enable_isocontextualization) {
        check.check_disk("vm_isocontext.iso", "iso", "ISO image");
        if (config.enable_cache_disk) check.check_disk("vm_cache.vdi", "vdi", "cache disk");
    } else {
        check.check_disk("vm_image.vdi", "vdi", "disk image");
    }
    return check.end();
}
