// The platform error codes the program returns, each named once after its
// message in the table of lib/error_text.cpp ("fopen() failed" is
// ERR_FOPEN). Results are 0 for success or one of these.
#ifndef LIB_ERROR_NUMBERS_H
#define LIB_ERROR_NUMBERS_H

constexpr int ERR_MALLOC = -101;           // "malloc() failed"
constexpr int ERR_WRITE = -103;            // "write() failed"
constexpr int ERR_FWRITE = -105;           // "fwrite() failed"
constexpr int ERR_IO = -106;               // "system I/O error"
constexpr int ERR_FOPEN = -108;            // "fopen() failed"
constexpr int ERR_RENAME = -109;           // "rename() failed"
constexpr int ERR_UNLINK = -110;           // "unlink() failed"
constexpr int ERR_XML_PARSE = -112;        // "unexpected XML tag or syntax"
constexpr int ERR_NULL = -116;             // "unexpected null pointer"
constexpr int ERR_BUFFER_OVERFLOW = -118;  // "buffer overflow"
constexpr int ERR_OPEN = -121;             // "open() failed"
constexpr int ERR_GETRUSAGE = -132;        // "getrusage() failed"
constexpr int ERR_FGETS = -139;            // "gets()/fgets() failedj"
constexpr int ERR_SHMGET = -144;           // "shmget() failed"
constexpr int ERR_SHMCTL = -145;           // "shmctl() failed"
constexpr int ERR_SHMAT = -146;            // "shmat() failed"
constexpr int ERR_FORK = -147;             // "fork() failed"
constexpr int ERR_EXEC = -148;             // "exec() failed"
constexpr int ERR_NOT_EXITED = -149;       // "process didn't exit"
constexpr int ERR_SOCKET = -153;           // "socket() failed"
constexpr int ERR_FCNTL = -154;            // "fcntl() failed"
constexpr int ERR_NOT_FOUND = -161;        // "not found"
constexpr int ERR_KILL = -164;             // "kill() or TerminateProcess() failed"
constexpr int ERR_INVALID_PARAM = -178;    // "invalid parameter"
constexpr int ERR_SIGNAL_OP = -179;        // "signal op"
constexpr int ERR_BIND = -180;             // "bind() failed"
constexpr int ERR_TIMEOUT = -182;          // "timeout"
constexpr int ERR_MKDIR = -192;            // "mkdir() failed"
constexpr int ERR_ALREADY_RUNNING = -194;  // "already running"
constexpr int ERR_FFLUSH = -216;           // "fflush() failed"
constexpr int ERR_FSYNC = -217;            // "fsync() failed"
// A code of the unlisted range (its message is "Error -220"): a second,
// different entry under a name already taken.
constexpr int ERR_DUPLICATE_ENTRY = -220;

#endif
