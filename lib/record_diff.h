// Field-by-field comparison of plain records: collects the names of the
// fields that differ, so that equality tests can say what differs.
#ifndef LIB_RECORD_DIFF_H
#define LIB_RECORD_DIFF_H

#include <cstdint>
#include <string>
#include <vector>

class RECORD_DIFF {
public:
    // Compare one field; a difference is recorded under the current scope.
    void field(const char* name, int a, int b);
    void field(const char* name, bool a, bool b);
    void field(const char* name, double a, double b);
    void field(const char* name, std::uint32_t a, std::uint32_t b);
    void field(const char* name, std::uint64_t a, std::uint64_t b);
    void field(const char* name, const void* a, const void* b);
    // NUL-terminated texts; bytes after the terminator do not count.
    void text(const char* name, const char* a, const char* b);

    // Names nested fields "outer.inner" while it lives.
    class SCOPE {
    public:
        SCOPE(RECORD_DIFF& diff, const std::string& name);
        ~SCOPE();
        SCOPE(const SCOPE&) = delete;
        SCOPE& operator=(const SCOPE&) = delete;

    private:
        RECORD_DIFF& diff_;
        std::size_t saved_length_;
    };

    bool empty() const { return differing_.empty(); }
    const std::vector<std::string>& differing_fields() const { return differing_; }
    // The differing field names, separated by blanks.
    std::string summary() const;

private:
    void record(const char* name);

    std::string scope_;
    std::vector<std::string> differing_;
};

#endif
