// The floppy-image data channel between host and guest: a 28672-byte file
// split into a host-to-guest and a guest-to-host area, each with a control
// byte that is 1 while the area holds data its reader has not taken.
#ifndef VMCRADLE_FLOPPYIO_H
#define VMCRADLE_FLOPPYIO_H

#include <exception>
#include <fstream>
#include <string>
#include <utility>

// Open flags (bits; 0 is the host side's default).
enum {
    F_KEEP_CONTENTS = 1,  // do not clear the image after opening it
    F_NOCREATE = 2,       // keep an existing image; create it only when missing
    F_SYNC = 4,           // send waits for the peer to take the data, receive for data
    F_THROW = 8,          // every recorded error also throws FloppyIOException
    F_GUEST_SIDE = 16,    // the guest's view of the layout
};

class FloppyIOException : public std::exception {
public:
    int error_code = 0;
    std::string message;

    FloppyIOException() = default;
    FloppyIOException(int code, std::string text) : error_code(code), message(std::move(text)) {}
    ~FloppyIOException() override;
    // The message, ". Error code = " and the code.
    const char* what() const noexcept override;

private:
    mutable std::string what_text_;
};

class FloppyIO {
public:
    static constexpr int IMAGE_SIZE = 28672;
    static constexpr int AREA_SIZE = 14335;
    static_assert(IMAGE_SIZE == 2 * AREA_SIZE + 2,
                  "two areas and their control bytes fill the image");

    int in_offset = 0;
    int in_size = 0;
    int out_offset = 0;
    int out_size = 0;
    int in_ctrl_offset = 0;
    int out_ctrl_offset = 0;
    bool synchronized = false;
    int timeout = 5;         // seconds a synchronised wait lasts; 0 waits for ever
    int error_code = 0;      // 0 while no error is recorded
    std::string error_text;  // newest error first, older ones nested in "( )"
    bool use_exceptions = false;
    int image_size = IMAGE_SIZE;

    // Opens (and unless F_KEEP_CONTENTS clears) the image. On failure the
    // object exists with ready() false and the error recorded.
    explicit FloppyIO(const char* filename, int flags = 0);
    virtual ~FloppyIO();
    FloppyIO(const FloppyIO&) = delete;
    FloppyIO& operator=(const FloppyIO&) = delete;

    // No error recorded and the stream in a good state.
    bool ready() const;
    // Overwrites the whole image with zero bytes.
    void reset();
    // Writes at most 14334 bytes of `data` into the output area and marks it
    // unread: the count written, or a negative error code.
    int send(const std::string& data);
    // Takes the input area's text (up to its first NUL) and marks it read:
    // its length, or a negative error code.
    int receive(std::string* text);
    // As above into a buffer kept by the channel; after a failure this gives
    // the text of the last successful receive.
    std::string receive();
    // Forgets the recorded error and makes the stream good again.
    void clear();
    // Polls every 0.25 s until the byte at `offset` equals `value`: 0, -2 on
    // timeout, -1 when the stream fails.
    int waitForSync(int offset, char value, int timeout_seconds);
    // Records an error (throws with F_THROW) and returns `code`.
    int setError(int code, const std::string& text);

private:
    bool open_image(const char* filename, int& flags);
    void set_layout(bool guest_side);
    void write_byte(int offset, char value);

    std::fstream stream;
    std::string ansBuffer;
};

#endif
