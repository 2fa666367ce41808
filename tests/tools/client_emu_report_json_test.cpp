// The report as written: members in the documented order, times to the
// millisecond with "never" as null, and whatever bytes a job sent kept as
// valid JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/e2e_json.h"
#include "tools/client-emu/emu_report.h"

namespace {

// Builds a small session in memory, turns it into text with report_json and checks that text,
// either directly for the order of its members or parsed again for its values; no emulator or job
// is started. The session made here is the common starting point, and tests that need something
// special change a field of their own copy before writing it. Its values are chosen for the edge
// cases: times with more than three decimals, a control never taken (-1) and an upload without a
// status. The fields it leaves alone show how absent values are written.
SESSION_RECORD one_run_session() {
    SESSION_RECORD session;
    session.slot = "/tmp/slot";
    session.wrapper = "/bin/job";
    session.ended = 12.34567;
    RUN_RECORD run;
    run.number = 1;
    run.ended = 12.3456;
    run.messages.push_back({0.25, "status_out", "<fraction_done>0.5</fraction_done>\n"});
    run.controls.push_back({"quit", "<quit/>", "script", 1.0, 1.0004, -1});
    run.uploads.push_back({2, "result.dat", std::nullopt});
    run.outcome.kind = RUN_END::success;
    run.outcome.exit_status = 0;
    run.outcome.finish_called = "0\n";
    session.runs.push_back(run);
    return session;
}

// A failed parse is reported with EXPECT because ASSERT cannot be used in a function that returns
// a value. The caller then goes on with whatever the report holds.
JSON_VALUE parsed(const SESSION_RECORD& session) {
    JSON_VALUE report;
    std::string error;
    EXPECT_TRUE(parse_json(report_json(session), report, error)) << error;
    return report;
}

TEST(ClientEmuReportJson, MembersStandInTheDocumentedOrder) {
    std::string text = report_json(one_run_session());
    const char* order[] = {
        "format",     "slot",          "wrapper",     "arguments",        "exit_code",
        "outcome",    "timed_out",     "interrupted", "duration",         "logs",
        "runs",       "number",        "pid",         "started",          "ended",
        "heartbeats", "messages",      "controls",    "actions",          "trickles",
        "uploads",    "events",        "last_status", "web_graphics_url", "remote_desktop_addr",
        "outcome",    "exit_status",   "signal",      "killed_by",        "meaning",
        "exit_files", "temporary_exit"};
    // Each search starts at the previous hit, so a key passes only if it stands at or after the
    // one before it. This lets "outcome" appear twice in the list: the second search starts at
    // "remote_desktop_addr" and cannot find the session's own member again.
    std::size_t at = 0;
    for (const char* key : order) {
        // The quotes, colon and space are part of the pattern, so a key is not mistaken for a
        // piece of a longer name or for a plain string value.
        std::size_t next = text.find("\"" + std::string(key) + "\": ", at);
        ASSERT_NE(next, std::string::npos) << key << " after byte " << at << "\n" << text;
        at = next;
    }
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test of the text's prefix.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"client-emu report 1\",\n  \"slot\"", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(ClientEmuReportJson, TimesToTheMillisecondAndAbsentValuesAsNull) {
    JSON_VALUE report = parsed(one_run_session());
    JSON_VALUE run = report["runs"][0];
    // 12.34567 and, below, the run's 12.3456 both round up to 12.346.
    EXPECT_DOUBLE_EQ(report["duration"].num(), 12.346);
    EXPECT_DOUBLE_EQ(run["ended"].num(), 12.346);
    EXPECT_DOUBLE_EQ(run["controls"][0]["sent"].num(), 1.0);
    EXPECT_TRUE(run["controls"][0]["taken"].is_null());
    // The member has to be written with the value null, not left out.
    EXPECT_TRUE(run["controls"][0].has("taken"));
    EXPECT_TRUE(run["uploads"][0]["status"].is_null());
    EXPECT_TRUE(run["signal"].is_null());
    EXPECT_TRUE(run["killed_by"].is_null());
    // No status was marked as seen in this session, so the whole object is null and not a set of
    // zeros.
    EXPECT_TRUE(run["last_status"].is_null());
    EXPECT_TRUE(run["temporary_exit"].is_null());
    EXPECT_EQ(run["exit_files"]["ganto_finish_called"].str(), "0\n");
    EXPECT_EQ(run["exit_files"].size(), 1u);
    EXPECT_EQ(run["actions"].size(), 0u);
    EXPECT_EQ(report["arguments"].size(), 0u);
    EXPECT_TRUE(report.has("arguments"));
    EXPECT_EQ(report["outcome"].str(), "success");
}

TEST(ClientEmuReportJson, ABrokenNumberIsNullNotInvalidText) {
    SESSION_RECORD session = one_run_session();
    // Without this mark last_status would be null as a whole, and the two broken numbers below
    // would never be written.
    session.runs[0].last_status.seen = true;
    // JSON has no way to write NaN or infinity. Either one printed as a number would make the
    // whole report unreadable, not just this member.
    session.runs[0].last_status.fraction_done = std::nan("");
    session.runs[0].last_status.bytes_sent = INFINITY;
    JSON_VALUE status = parsed(session)["runs"][0]["last_status"];
    EXPECT_TRUE(status["fraction_done"].is_null());
    EXPECT_TRUE(status["bytes_sent"].is_null());
    EXPECT_EQ(status["other_pid"].integer(-1), 0);
}

// Valid UTF-8 and control characters must come back unchanged. Each byte that is not part of valid
// UTF-8 becomes U+FFFD, the bytes EF BF BD: one for the lone FF, two for the overlong pair C0 AF.
TEST(ClientEmuReportJson, AnyBytesAJobSendsStayReadable) {
    const struct {
        // The row with a zero byte passes its length, 16, because a string built from the bare
        // literal would end at that byte.
        std::string sent;
        std::string read;
    } cases[] = {
        {"quote \" backslash \\ tab \t newline \n", "quote \" backslash \\ tab \t newline \n"},
        {std::string("nul \0 bell \x07 end", 16), std::string("nul \0 bell \x07 end", 16)},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SESSION_RECORD session = one_run_session();
        session.runs[0].messages[0].text = c.sent;
        EXPECT_EQ(parsed(session)["runs"][0]["messages"][0]["text"].str(), c.read) << c.sent;
    }
}

}  // namespace
