// The floppy-image data channel: opening and clearing the image, sending,
// receiving and the control-byte handshake with the peer.
#include "vmcradle/floppyio.h"

#include <algorithm>
#include <cmath>

#include "lib/time_util.h"

namespace {

// Shared by reset(), send() and receive(), which refuse with code -4 while ready() is false.
const char not_ready_text[] = "Stream is not ready!";

}  // namespace

FloppyIOException::~FloppyIOException() = default;

const char* FloppyIOException::what() const noexcept {
    // The text is built at each call from the current public fields and kept in a mutable member,
    // so the returned pointer stays valid until the next what() or the end of the exception.
    what_text_ = message + ". Error code = " + std::to_string(error_code);
    return what_text_.c_str();
}

FloppyIO::FloppyIO(const char* filename, int flags) {
    // Set before the image is opened, so that a failed open can already throw from setError.
    use_exceptions = (flags & F_THROW) != 0;
    if (!open_image(filename, flags)) return;
    set_layout((flags & F_GUEST_SIDE) != 0);
    timeout = 5;
    synchronized = (flags & F_SYNC) != 0;
    // The stream raises its own failure exceptions only once it is open, so
    // that a missing image under F_NOCREATE can still be created.
    if (use_exceptions) stream.exceptions(std::ios::failbit | std::ios::badbit);
    // Tested last because open_image may have removed the bit from flags.
    if (!(flags & F_KEEP_CONTENTS)) reset();
}

FloppyIO::~FloppyIO() = default;

// Opens the image read-write; false (with the error recorded) on failure.
// Drops F_KEEP_CONTENTS from `flags` when F_NOCREATE had to create the file.
bool FloppyIO::open_image(const char* filename, int& flags) {
    const auto create_mode = std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc;
    if (!(flags & F_NOCREATE)) {
        stream.open(filename, create_mode);
        if (stream.good()) return true;
        setError(-3, "Error while creating floppy I/O file!");
        return false;
    }
    stream.open(filename, std::ios::in | std::ios::out | std::ios::binary);
    if (stream.good()) return true;
    stream.clear();
    stream.open(filename, create_mode);
    if (!stream.good()) {
        setError(-3,
                 "Error while creating floppy I/O file, because it wasn't found "
                 "even though F_NOCREATE was specified!");
        return false;
    }
    // The file just created is empty. With the bit gone the constructor runs reset(), which fills
    // it to 28672 bytes; otherwise reads of an area would come up short.
    flags &= ~F_KEEP_CONTENTS;
    return true;
}

void FloppyIO::set_layout(bool guest_side) {
    in_size = AREA_SIZE;
    out_size = AREA_SIZE;
    image_size = IMAGE_SIZE;
    // One side's output is the other's input. The host writes bytes 0 to 14334 with control byte
    // 28670 and reads 14335 to 28669 with control byte 28671; the guest has the two swapped.
    in_offset = guest_side ? 0 : AREA_SIZE;
    out_offset = guest_side ? AREA_SIZE : 0;
    in_ctrl_offset = guest_side ? IMAGE_SIZE - 2 : IMAGE_SIZE - 1;
    out_ctrl_offset = guest_side ? IMAGE_SIZE - 1 : IMAGE_SIZE - 2;
}

// A recorded error is sticky: after a timeout, for example, send, receive and reset all refuse
// until clear() is called.
bool FloppyIO::ready() const { return error_code == 0 && stream.good(); }

void FloppyIO::reset() {
    if (!ready()) {
        setError(-4, not_ready_text);
        return;
    }
    // Zeroing covers the two control bytes as well, so both areas count as taken.
    const std::string zeros(static_cast<size_t>(image_size), '\0');
    stream.seekp(0);
    stream.write(zeros.data(), image_size);
    stream.flush();
}

void FloppyIO::write_byte(int offset, char value) {
    stream.seekp(offset);
    stream.write(&value, 1);
    stream.flush();
}

int FloppyIO::send(const std::string& data) {
    // The zero padding wipes what a longer earlier message left behind. At least one NUL remains
    // to end the text: of 20000 bytes, 14334 are written and 14334 is returned.
    std::string area(static_cast<size_t>(out_size), '\0');
    if (!ready()) return setError(-4, not_ready_text);
    const size_t count = std::min(data.size(), static_cast<size_t>(out_size - 1));
    area.replace(0, count, data, 0, count);
    const char no_good_text[] = "I/O Stream reported no-good state while sending!";
    if (!stream.good()) return setError(-1, no_good_text);
    stream.seekp(out_offset);
    stream.write(area.data(), out_size);
    if (!stream.good()) return setError(-1, no_good_text);
    // Raised only after the area is written, so a peer that sees 1 does not read a half-written
    // text.
    write_byte(out_ctrl_offset, 1);
    if (synchronized) {
        // The peer's receive sets the byte back to 0. On a timeout the text is already in the
        // image, but the result is -2, not the count.
        int result = waitForSync(out_ctrl_offset, 0, timeout);
        if (result < 0) return result;
    }
    return static_cast<int>(count);
}

int FloppyIO::receive(std::string* text) {
    if (!ready()) return setError(-4, not_ready_text);
    // Without F_SYNC the control byte is not looked at, so the same text can be received again.
    if (synchronized) {
        int result = waitForSync(in_ctrl_offset, 1, timeout);
        if (result < 0) return result;
    }
    const char no_good_text[] = "I/O Stream reported no-good state while receiving!";
    if (!stream.good()) return setError(-1, no_good_text);
    std::string area(static_cast<size_t>(in_size), '\0');
    stream.seekg(in_offset);
    stream.read(&area[0], in_size);
    // A short image (cut by the peer) must not pass for a received message.
    if (!stream.good()) return setError(-1, no_good_text);
    // Given back only after a full read; this 0 is what a synchronised send on the other side
    // waits for.
    write_byte(in_ctrl_offset, 0);
    area.resize(area.find('\0') == std::string::npos ? area.size() : area.find('\0'));
    if (text) *text = area;
    return static_cast<int>(area.size());
}

std::string FloppyIO::receive() {
    std::string text;
    // A failure leaves the older text in place, so a caller must look at error_code to tell it
    // from a new message.
    if (receive(&text) >= 0) ansBuffer = text;
    return ansBuffer;
}

void FloppyIO::clear() {
    error_code = 0;
    error_text.clear();
    stream.clear();
}

int FloppyIO::waitForSync(int offset, char value, int timeout_seconds) {
    // Whole seconds are compared, so a wait lasts somewhat longer than asked: with 5 seconds, a
    // start at 10.9 sets the deadline to 15 and gives up once the clock reaches 16.
    const double deadline = std::floor(monotonic_time()) + timeout_seconds;
    for (;;) {
        if (timeout_seconds != 0 && std::floor(monotonic_time()) > deadline) {
            return setError(-2, "Timed-out while waiting for sync!");
        }
        if (!stream.good()) {
            return setError(-1, "I/O Stream reported no-good state while waiting for sync!");
        }
        char byte = 0;
        stream.seekg(offset);
        stream.read(&byte, 1);
        // A failed read is not reported here; the stream check of the next pass returns -1 for it.
        if (stream.good() && byte == value) return 0;
        ganto_sleep(0.25);
    }
}

int FloppyIO::setError(int code, const std::string& text) {
    error_code = code;
    if (error_text.empty()) {
        error_text = text;
    } else {
        // A send after a timeout gives "Stream is not ready! (Timed-out while waiting for sync!)"
        // with code -4. The exception below carries the newest text alone.
        error_text = text + " (" + error_text + ")";
    }
    if (use_exceptions) throw FloppyIOException(code, text);
    return code;
}
