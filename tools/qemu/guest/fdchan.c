/* fdchan: the guest's end of the floppy mailbox.
 *
 *   fdchan read DEVICE    prints the host's message when one is waiting and
 *                         marks it taken (exit 0); exit 3 when none is waiting
 *   fdchan peek DEVICE    prints the host's area whatever its control byte
 *   fdchan write DEVICE   sends standard input (at most 14334 bytes) to the host
 *
 * Layout of the 28672-byte image: host-to-guest area at 0 (14335 bytes),
 * guest-to-host area at 14335 (14335 bytes), then one control byte for each,
 * 1 while the area holds data its reader has not taken.
 *
 * The floppy driver keeps the last track it read in a buffer of its own, so a
 * plain read never sees what the host wrote after it; FDFLUSH drops that
 * buffer (and the page cache of the device) before every read.  FDFLUSH needs
 * a read-write open.  On anything that is not a floppy (a test image file)
 * the ioctl fails with ENOTTY and is not needed.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_NOTHING_WAITING = 3
};

enum {
    AREA_SIZE = 14335,
    HOST_AREA = 0,
    GUEST_AREA = 14335,
    HOST_CONTROL = 28670,
    GUEST_CONTROL = 28671,
    IMAGE_SIZE = 28672
};

static int fail(const char *what, const char *device) {
    fprintf(stderr, "fdchan: %s %s: %s\n", what, device, strerror(errno));
    return EXIT_FAILED;
}

static int flush_track_buffer(int fd) {
    if (ioctl(fd, FDFLUSH) == 0 || errno == ENOTTY || errno == EINVAL) return 0;
    return -1;
}

static int read_image(int fd, unsigned char *image) {
    ssize_t got = pread(fd, image, IMAGE_SIZE, 0);
    if (got == IMAGE_SIZE) return 0;
    if (got >= 0) errno = EIO;
    return -1;
}

static int write_byte(int fd, off_t offset, unsigned char value) {
    if (pwrite(fd, &value, 1, offset) != 1) return -1;
    return fsync(fd);
}

static int print_area(const unsigned char *area) {
    size_t length = strnlen((const char *)area, AREA_SIZE);
    return fwrite(area, 1, length, stdout) == length && fflush(stdout) == 0 ? 0 : -1;
}

static int receive(int fd, const char *device, int take) {
    unsigned char image[IMAGE_SIZE];
    if (flush_track_buffer(fd) != 0) return fail("cannot flush the track buffer of", device);
    if (read_image(fd, image) != 0) return fail("cannot read", device);
    if (take && image[HOST_CONTROL] != 1) return EXIT_NOTHING_WAITING;
    if (print_area(image + HOST_AREA) != 0) return fail("cannot print the message of", device);
    if (take && write_byte(fd, HOST_CONTROL, 0) != 0) {
        return fail("cannot mark the message taken on", device);
    }
    return EXIT_DONE;
}

static int send(int fd, const char *device) {
    unsigned char area[AREA_SIZE];
    size_t length = 0;
    memset(area, 0, sizeof area);
    while (length < AREA_SIZE - 1) {
        size_t got = fread(area + length, 1, AREA_SIZE - 1 - length, stdin);
        if (got == 0) break;
        length += got;
    }
    if (pwrite(fd, area, AREA_SIZE, GUEST_AREA) != AREA_SIZE) return fail("cannot write", device);
    if (write_byte(fd, GUEST_CONTROL, 1) != 0) {
        return fail("cannot mark the message sent on", device);
    }
    return EXIT_DONE;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fdchan read|peek|write DEVICE\n");
        return EXIT_USAGE;
    }
    const char *mode = argv[1];
    const char *device = argv[2];
    if (strcmp(mode, "read") != 0 && strcmp(mode, "peek") != 0 && strcmp(mode, "write") != 0) {
        fprintf(stderr, "fdchan: unknown mode %s\n", mode);
        return EXIT_USAGE;
    }
    int fd = open(device, O_RDWR);
    if (fd < 0) return fail("cannot open", device);
    int result = strcmp(mode, "write") == 0 ? send(fd, device)
                                            : receive(fd, device, strcmp(mode, "read") == 0);
    close(fd);
    return result;
}
