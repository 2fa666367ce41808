// The floppy data channel: the image layout byte for byte, host-to-guest and
// guest-to-host transfers, the synchronised handshake and its timeout, the
// open flags and exceptions. Waiting runs on a fake clock.
#include "vmcradle/floppyio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// These offsets are spelled out as numbers instead of being read from FloppyIO, so a change of
// layout in the class fails here. The host-to-guest area starts at 0 and the guest-to-host area at
// 14335; 2 * 14335 = 28670 then gives the first of the two control bytes, and the image ends at
// 28672.
const int image_size = 28672;
const int area_size = 14335;
const int host_to_guest_ctrl = 28670;
const int guest_to_host_ctrl = 28671;

// Every test has its own directory and a fake clock, so the waits inside FloppyIO take no real
// time. A test drives one end through FloppyIO and plays the other with poke() and image(), which
// know only the layout.
class FloppyTest : public ::testing::Test {
protected:
    std::string image() { return dir.read("floppy.img"); }
    // Writes bytes into the image as the other end would, without FloppyIO.
    void poke(int offset, const std::string& bytes) {
        // Opening for both reading and writing keeps the bytes around the poked ones, where plain
        // output would truncate the file. It does not create the file either, so the image must
        // exist before the first poke.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The image is read afresh on each call, and at() throws if the file is shorter than the
    // offset.
    char byte_at(int offset) { return image().at(static_cast<size_t>(offset)); }

    TEMP_DIR dir;
    // Initialised from dir, so it has to stay declared after it.
    const std::string path = dir.file("floppy.img");
    FAKE_CLOCK clock{1700000000.0};
    // Declared after the clock, so it is destroyed first, while the clock it was given still
    // exists.
    SCOPED_CLOCK installed{clock};
};

TEST_F(FloppyTest, NewHostChannelCreatesAClearedImage) {
    FloppyIO floppy(path.c_str());
    EXPECT_TRUE(floppy.ready());
    EXPECT_EQ(floppy.error_code, 0);
    EXPECT_EQ(image(), std::string(image_size, '\0'));
}

// The two sides mirror each other: what one calls its output area and control byte is the other's
// input.
TEST_F(FloppyTest, HostAndGuestViewsOfTheLayout) {
    const struct {
        int flags;
        int in_offset, out_offset, in_ctrl, out_ctrl;
    } cases[] = {
        {0, area_size, 0, guest_to_host_ctrl, host_to_guest_ctrl},
        {F_GUEST_SIDE, 0, area_size, host_to_guest_ctrl, guest_to_host_ctrl},
    };
    for (const auto& c : cases) {
        FloppyIO floppy(path.c_str(), c.flags);
        EXPECT_EQ(floppy.in_offset, c.in_offset) << "flags " << c.flags;
        EXPECT_EQ(floppy.out_offset, c.out_offset) << "flags " << c.flags;
        EXPECT_EQ(floppy.in_ctrl_offset, c.in_ctrl) << "flags " << c.flags;
        EXPECT_EQ(floppy.out_ctrl_offset, c.out_ctrl) << "flags " << c.flags;
        EXPECT_EQ(floppy.in_size, area_size);
        EXPECT_EQ(floppy.out_size, area_size);
        EXPECT_EQ(floppy.image_size, image_size);
        EXPECT_EQ(floppy.timeout, 5);
        EXPECT_FALSE(floppy.synchronized);
    }
}

TEST_F(FloppyTest, SendWritesTheHostAreaAndItsControlByteOnly) {
    FloppyIO floppy(path.c_str());
    const std::string guest_data(area_size, 'g');
    poke(area_size, guest_data);

    // The tag pair is 15 + 16 characters and the x makes 32; send() returns the number of bytes it
    // stored.
    EXPECT_EQ(floppy.send("<app_init_data>x</app_init_data>"), 32);
    std::string expected(image_size, '\0');
    expected.replace(0, 32, "<app_init_data>x</app_init_data>");
    expected.replace(area_size, area_size, guest_data);
    // The value 1 tells the guest that data waits; comparing the whole image also shows that the
    // guest's own control byte stayed 0.
    expected[host_to_guest_ctrl] = 1;
    EXPECT_EQ(image(), expected);
}

TEST_F(FloppyTest, LongDataIsCutAndNeverReachesTheGuestArea) {
    FloppyIO floppy(path.c_str());
    poke(area_size, "G");
    // One byte of the area is kept for the closing NUL: of 20000 bytes 14334 are stored, byte
    // 14334 is the NUL, and byte 14335 already belongs to the guest.
    EXPECT_EQ(floppy.send(std::string(20000, 'h')), area_size - 1);
    const std::string now = image();
    EXPECT_EQ(now.substr(0, area_size - 1), std::string(area_size - 1, 'h'));
    EXPECT_EQ(now[area_size - 1], '\0');
    EXPECT_EQ(now[area_size], 'G');
}

TEST_F(FloppyTest, EmptySendClearsAnEarlierLongerMessage) {
    FloppyIO floppy(path.c_str());
    ASSERT_EQ(floppy.send(std::string(1000, 'x')), 1000);
    // Resets the control byte as a guest does on taking the data, so the 1 checked below can only
    // come from the empty send.
    poke(host_to_guest_ctrl, std::string(1, '\0'));
    EXPECT_EQ(floppy.send(""), 0);
    EXPECT_EQ(image().substr(0, area_size), std::string(area_size, '\0'));
    EXPECT_EQ(byte_at(host_to_guest_ctrl), 1);
}

TEST_F(FloppyTest, HostSendGuestReceive) {
    FloppyIO host(path.c_str());
    ASSERT_EQ(host.send("hello guest"), 11);
    // The guest side by the layout alone: data at 0, control byte at 28670.
    const std::string raw = image();
    // Building the string from c_str() stops at the first NUL, which is how the end of the message
    // is marked.
    EXPECT_EQ(std::string(raw.c_str()), "hello guest");
    EXPECT_EQ(raw[host_to_guest_ctrl], 1);

    // Without F_KEEP_CONTENTS, opening the existing image would clear it and lose the message.
    FloppyIO guest(path.c_str(), F_NOCREATE | F_KEEP_CONTENTS | F_GUEST_SIDE);
    std::string text;
    EXPECT_EQ(guest.receive(&text), 11);
    EXPECT_EQ(text, "hello guest");
    // Receiving sets the byte back to 0, which is the sign a synchronised sender waits for.
    EXPECT_EQ(byte_at(host_to_guest_ctrl), 0);
}

TEST_F(FloppyTest, GuestSendHostReceive) {
    FloppyIO host(path.c_str());
    // The explicit length carries the NUL and what follows it: 9 + 1 + 4 = 14 bytes, of which the
    // host must return the first 9.
    poke(area_size, std::string("result=42\0junk", 14));
    poke(guest_to_host_ctrl, std::string(1, 1));
    std::string text;
    EXPECT_EQ(host.receive(&text), 9);
    EXPECT_EQ(text, "result=42");
    EXPECT_EQ(byte_at(guest_to_host_ctrl), 0);
}

TEST_F(FloppyTest, AreaWithoutNulIsReceivedWhole) {
    FloppyIO host(path.c_str());
    // With no NUL the text ends at the area's size, before the control bytes. The control byte is
    // left at 0 here: a receive that is not synchronised does not look at it first.
    poke(area_size, std::string(area_size, 'z'));
    EXPECT_EQ(host.receive(), std::string(area_size, 'z'));
}

TEST_F(FloppyTest, ReceiveWithoutArgumentKeepsTheLastGoodText) {
    FloppyIO host(path.c_str());
    poke(area_size, std::string("first\0", 6));
    EXPECT_EQ(host.receive(), "first");
    host.setError(-1, "broken");
    // This form returns no code, so the text alone does not tell a failed receive from a repeated
    // message.
    EXPECT_EQ(host.receive(), "first");
}

TEST_F(FloppyTest, ImageCutShortByThePeerIsAReceiveError) {
    FloppyIO host(path.c_str());
    // A length of 20000 cuts through the guest's area, which runs from 14335 to 28669, and removes
    // both control bytes.
    ASSERT_EQ(truncate(path.c_str(), 20000), 0);
    std::string text = "unchanged";
    EXPECT_EQ(host.receive(&text), -1);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(host.error_text, "I/O Stream reported no-good state while receiving!");
}

// The guest never takes the data: -2 once the deadline (5 s, counted in
// whole seconds) has passed, and the channel refuses further use.
TEST_F(FloppyTest, SynchronisedSendTimesOutThenIsNotReady) {
    FloppyIO floppy(path.c_str(), F_SYNC);
    const double start = dtime();
    EXPECT_EQ(floppy.send("data"), -2);
    const double waited = dtime() - start;
    EXPECT_GE(waited, 5.0);
    // Counting in whole seconds can add up to one second to the five, and the last pause another
    // 0.25: 5 + 1 + 0.25 = 6.25.
    EXPECT_LE(waited, 6.25);
    for (double pause : clock.sleeps()) EXPECT_DOUBLE_EQ(pause, 0.25);
    EXPECT_EQ(floppy.error_code, -2);
    EXPECT_EQ(floppy.error_text, "Timed-out while waiting for sync!");

    EXPECT_EQ(floppy.send("data"), -4);
    EXPECT_FALSE(floppy.ready());
    EXPECT_EQ(floppy.error_text, "Stream is not ready! (Timed-out while waiting for sync!)");
    // Each refusal wraps the error text before it, so the first cause stays readable inside the
    // nested brackets.
    EXPECT_EQ(floppy.send("data"), -4);
    EXPECT_EQ(floppy.error_text,
              "Stream is not ready! (Stream is not ready! (Timed-out while waiting for sync!))");

    floppy.clear();
    EXPECT_TRUE(floppy.ready());
    EXPECT_TRUE(floppy.error_text.empty());
    // Nobody plays the guest here, so a synchronised send would time out again.
    floppy.synchronized = false;
    EXPECT_EQ(floppy.send("again"), 5);
}

TEST_F(FloppyTest, SynchronisedSendReturnsOnceTheGuestTakesTheData) {
    FloppyIO floppy(path.c_str(), F_SYNC);
    int pauses = 0;
    // The hook runs at each pause of the fake clock and acts as the guest. Exactly three pauses
    // show that the byte is checked again after each one.
    clock.set_sleep_hook([&](double) {
        if (++pauses == 3) poke(host_to_guest_ctrl, std::string(1, '\0'));
    });
    EXPECT_EQ(floppy.send("taken"), 5);
    EXPECT_EQ(pauses, 3);
}

TEST_F(FloppyTest, SynchronisedReceiveWaitsForData) {
    FloppyIO floppy(path.c_str(), F_SYNC);
    int pauses = 0;
    clock.set_sleep_hook([&](double) {
        if (++pauses == 2) {
            // Data goes in before the control byte, the order a real peer must keep, since the
            // byte announces that the data is complete.
            poke(area_size, std::string("late\0", 5));
            poke(guest_to_host_ctrl, std::string(1, 1));
        }
    });
    std::string text;
    EXPECT_EQ(floppy.receive(&text), 4);
    EXPECT_EQ(text, "late");
    EXPECT_EQ(byte_at(guest_to_host_ctrl), 0);
}

TEST_F(FloppyTest, ZeroTimeoutWaitsBeyondAnyDeadline) {
    FloppyIO floppy(path.c_str());
    int pauses = 0;
    clock.set_sleep_hook([&](double) {
        if (++pauses == 100) poke(guest_to_host_ctrl, std::string(1, 1));
    });
    // A timeout of 0 means no deadline. At 0.25 s a pause, 100 pauses are 25 s, five times the
    // default timeout.
    EXPECT_EQ(floppy.waitForSync(guest_to_host_ctrl, 1, 0), 0);
    EXPECT_EQ(pauses, 100);
}

TEST_F(FloppyTest, NoCreateKeepContentsLeavesAnExistingImageAlone) {
    std::string content(image_size, '\0');
    content.replace(0, 5, "kept!");
    content[host_to_guest_ctrl] = 1;
    dir.write("floppy.img", content);
    FloppyIO floppy(path.c_str(), F_NOCREATE | F_KEEP_CONTENTS);
    EXPECT_TRUE(floppy.ready());
    EXPECT_EQ(image(), content);
}

TEST_F(FloppyTest, NoCreateWithoutKeepContentsClearsAnExistingImage) {
    dir.write("floppy.img", std::string(image_size, 'x'));
    FloppyIO floppy(path.c_str(), F_NOCREATE);
    EXPECT_EQ(image(), std::string(image_size, '\0'));
}

// F_NOCREATE does not make a missing image an error as long as the file can be created.
TEST_F(FloppyTest, NoCreateOnMissingPathCreatesAClearedImage) {
    FloppyIO floppy(path.c_str(), F_NOCREATE | F_KEEP_CONTENTS);
    EXPECT_TRUE(floppy.ready());
    EXPECT_EQ(image(), std::string(image_size, '\0'));
}

TEST_F(FloppyTest, ImageThatCannotBeCreatedIsReported) {
    const std::string bad = dir.file("no/such/dir/floppy.img");
    const struct {
        int flags;
        const char* text;
    } cases[] = {
        {0, "Error while creating floppy I/O file!"},
        {F_NOCREATE,
         "Error while creating floppy I/O file, because it wasn't found even though "
         "F_NOCREATE was specified!"},
    };
    for (const auto& c : cases) {
        // Without F_THROW the constructor reports failure through its fields alone, so a caller
        // has to check ready() before use.
        FloppyIO floppy(bad.c_str(), c.flags);
        EXPECT_FALSE(floppy.ready()) << "flags " << c.flags;
        EXPECT_EQ(floppy.error_code, -3) << "flags " << c.flags;
        EXPECT_EQ(floppy.error_text, c.text) << "flags " << c.flags;
        EXPECT_EQ(floppy.send("x"), -4) << "flags " << c.flags;
    }
}

TEST_F(FloppyTest, ThrowFlagRaisesEachErrorWithItsOwnText) {
    EXPECT_THROW(FloppyIO(dir.file("no/dir/f.img").c_str(), F_THROW), FloppyIOException);
    try {
        FloppyIO floppy(dir.file("no/dir/f.img").c_str(), F_THROW | F_NOCREATE);
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.error_code, -3);
    }

    FloppyIO floppy(path.c_str(), F_THROW | F_SYNC);
    try {
        floppy.send("never taken");
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.error_code, -2);
        EXPECT_EQ(e.message, "Timed-out while waiting for sync!");
    }
    try {
        floppy.send("refused");
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.error_code, -4);
        // The exception carries the bare message, while error_text, checked below, also wraps the
        // earlier cause.
        EXPECT_EQ(e.message, "Stream is not ready!");
    }
    EXPECT_EQ(floppy.error_text, "Stream is not ready! (Timed-out while waiting for sync!)");
}

TEST(FloppyIOException, WhatJoinsMessageAndCode) {
    FloppyIOException e(-2, "Timed-out while waiting for sync!");
    EXPECT_STREQ(e.what(), "Timed-out while waiting for sync!. Error code = -2");
    // A default exception has an empty message and code 0, so the joined text begins with the full
    // stop.
    EXPECT_STREQ(FloppyIOException().what(), ". Error code = 0");
}

}  // namespace
