/*
 * tovelink: reads and writes chip memory over SPI, controls the Vek
 * processor, carries VXCMD exchanges, and lists SPI ports, through one SPI
 * transport plug-in (see spifns.h).
 *
 * All state is process-wide: at most one transport is open per process.
 * Unless noted, functions return 0 on success and 1 on failure, leaving a
 * code, a chip address and a text in tovelink's error state
 * (tovel_get_last_error).  Every function that touches the chip takes the
 * cross-process SPI lock for its duration; the lock is recursive per thread,
 * so a caller may hold it (tovel_lock) across several calls.
 */
#ifndef TOVELINK_TOVELINK_H
#define TOVELINK_TOVELINK_H

#include <stdint.h>

#include "tovelink/spifns.h"

#if defined(__GNUC__)
#define TOVEL_EXPORT __attribute__((visibility("default")))
#else
#define TOVEL_EXPORT
#endif

/* tovelink's error codes. */
#define TOVEL_ERR_FORCED_FAIL 1 /* "Function forced to fail" */
#define TOVEL_ERR_OUT_OF_MEMORY 2 /* "Out of memory" */
#define TOVEL_ERR_LOAD 3 /* "Transport library (%s) failed to load" / "Transport type %s invalid" */
#define TOVEL_ERR_NO_DEVICE 4 /* "No device found" */
#define TOVEL_ERR_ALREADY_OPEN 5 /* "Tovel library already open" */
#define TOVEL_ERR_UNSPECIFIED 6 /* "Unspecified error in %s" */
#define TOVEL_ERR_MISSING_FUNCTION 7 /* "%s function missing from %s" */
#define TOVEL_ERR_VERIFY_READ 8 /* "Verified read failed" */
#define TOVEL_ERR_VERIFY_WRITE 9 /* "Verified write failed" */
#define TOVEL_ERR_VERSION 10 /* "Version of %s is incompatible with Tovelink" */
#define TOVEL_ERR_NO_CORE 11 /* core not detected at open (text unchanged) */
#define TOVEL_ERR_UNMAPPED 12 /* "Memory space %d not mapped" / "Block of %u words at %04x runs past 0xFFFF" */
/* Left by a successful tovel_open of a remote transport (REMOTE) whose
 * options hold settings that it does not carry to the far host: "Not
 * forwarded to the far host (set them in its netlaced --options): %s", the
 * words named.  The transport is open; they are not applied anywhere. */
#define TOVEL_ERR_NOT_FORWARDED 13
/* A remote transport's far host address (SPIREMOTEIP) that is not four
 * numbers 0-255 with dots between: "Far host address \"%s\" is not four
 * numbers 0-255 with dots between (SPIREMOTEIP); nothing was sent".  Nothing
 * of the call went out. */
#define TOVEL_ERR_BAD_FAR_HOST 14
/* A remote operation the far side did not run at all (it could not take its
 * transport's lock, or give the program's settings, or refused one): "The
 * far host did not run it (%s); nothing of it was done, the far side's log
 * tells why", the message named. */
#define TOVEL_ERR_NOT_RUN 15
/* Left by tovel_lock when the lock cannot be made: "Unable to make the SPI
 * lock (%s)", the lock file and what is wrong with it (a symbolic link, a
 * folder or a FIFO in its place, a runtime folder that is full).  The lock is
 * not taken. */
#define TOVEL_ERR_NO_LOCK 16
/* A remote operation whose reply is cut short of what a reply of its kind
 * holds (a whole result word, a query's value, a text's zero, the words a
 * sequence read): "The far host's reply to %s is cut short (length %u);
 * whether it was done is not known", the message named.  The call fails; a
 * lock is not held. */
#define TOVEL_ERR_REPLY_CUT_SHORT 17
/* A remote text call (tovel_command, tovel_getvar) whose reply's result word
 * is not 0, the far side's word that it failed (tovelink's own far side
 * answers 1 to a message it cannot read): "The far host's reply to %s says it
 * failed (result %u) and gives no reason", the message named.  The answer is
 * empty.  netlace gives the same code to any call whose far side says why it
 * failed but names no code (0): "Far host %s: " and the far side's text. */
#define TOVEL_ERR_FAR_FAILED 18

/* Chip classes (tovel_set_core_type / tovel_get_core_type). */
#define TOVEL_CORE_DETECT 1
#define TOVEL_CORE_VELTRIX 2
#define TOVEL_CORE_AERION 3

#ifdef __cplusplus
extern "C" {
#endif

/* Open, close, version, variables and errors. */
TOVEL_EXPORT int tovel_open(const char* options, int port, int mul); /* 1 ok, 0 failed */
TOVEL_EXPORT void tovel_close(void);
TOVEL_EXPORT int tovel_isopen(void);
TOVEL_EXPORT int tovel_get_version(void); /* 259 */
TOVEL_EXPORT int tovel_get_last_error(unsigned short* address, const char** text);
/* The error the calling thread raised last, as tovel_get_last_error tells
 * the process's latest: what this thread's own calls left, which no other
 * thread's failure replaces.  The text stays valid until this thread's next
 * error.  For a program that serves several users at once on threads of
 * their own (netlaced), whose logs must name each one's own failure. */
TOVEL_EXPORT int tovel_get_thread_error(unsigned short* address, const char** text);
TOVEL_EXPORT int tovel_clear_last_error(void);
/* Whether the far host of transport REMOTE is at a call of this process
 * that waits for its reply: 1 when it gave a sign of life lately (it waits
 * for its own chip or lock), 0 when it gave none (it does not answer), -1
 * when no call waits or the transport tells nothing.  It takes no lock and
 * sets no error, so that whoever waits for another thread's call may ask
 * which of the two keeps it. */
TOVEL_EXPORT int tovel_far_host_heard(void);
TOVEL_EXPORT const char* tovel_getvar(const char* name);
TOVEL_EXPORT int tovel_setvar(const char* name, const char* value);

/* Memory access and sequences. */
TOVEL_EXPORT int tovel_read(unsigned short addr, unsigned short* value);
TOVEL_EXPORT int tovel_write(unsigned short addr, unsigned short value);
TOVEL_EXPORT int tovel_read_block(unsigned short addr, unsigned short count, unsigned short* buffer);
TOVEL_EXPORT int tovel_write_block(unsigned short addr, unsigned short count, const unsigned short* buffer);
TOVEL_EXPORT int tovel_read_verify(unsigned short addr, unsigned short* value);
TOVEL_EXPORT int tovel_write_verify(unsigned short addr, unsigned short value);
TOVEL_EXPORT int tovel_read_block_verify(unsigned short addr, unsigned short count, unsigned short* buffer);
TOVEL_EXPORT int tovel_write_block_verify(unsigned short addr, unsigned short count, const unsigned short* buffer);
TOVEL_EXPORT int tovel_sequence(TovelSequenceItem* items, int count);
TOVEL_EXPORT TovelSequenceItem* tovel_makeread(TovelSequenceItem* item, unsigned short addr, unsigned short count,
                                               unsigned short* buffer);
TOVEL_EXPORT TovelSequenceItem* tovel_makewrite(TovelSequenceItem* item, unsigned short addr, unsigned short count,
                                                const unsigned short* buffer);
TOVEL_EXPORT TovelSequenceItem* tovel_makesetvar(TovelSequenceItem* item, const char* name, const char* value);

/* Cross-process SPI lock.  tovel_lock: 1 when the calling thread holds the
 * lock afterwards; timeout -1 waits without limit, 0 only tries. */
TOVEL_EXPORT int tovel_lock(int timeout_ms);
TOVEL_EXPORT int tovel_unlock(void);

/* Chip classes and processor run control. */
TOVEL_EXPORT int tovel_set_core_type(int type);
TOVEL_EXPORT int tovel_get_core_type(void);
TOVEL_EXPORT int tovel_get_proc_type(void);
TOVEL_EXPORT int tovel_set_proc_type(int type);
TOVEL_EXPORT int tovel_vek_stop(void);
TOVEL_EXPORT int tovel_vek_go(void);
TOVEL_EXPORT int tovel_vek_go_irq_on_breakpoint(void);
TOVEL_EXPORT int tovel_vek_reset_and_go(void);
TOVEL_EXPORT int tovel_vek_reset_and_stop(void);
TOVEL_EXPORT int tovel_vek_stopped(void); /* 1 stopped, 0 running, -1 unknown, -2 plug-in */
TOVEL_EXPORT int tovel_update_vek_state(void); /* as tovel_vek_stopped; -2 when the lock is taken */
/* The identity of the current chip description: the address of its record
 * (pointer-sized on 64-bit targets). */
TOVEL_EXPORT uintptr_t tovel_chip_descript(void);
TOVEL_EXPORT unsigned long tovel_vxmap_ram_to_prog(unsigned addr);
TOVEL_EXPORT unsigned short tovel_vxmap_prog_to_ram(unsigned addr);

/* Port enumeration, commands, device selection, VXCMD. */
TOVEL_EXPORT int tovel_enumerate(const char* transport, TovelPortEntry** entries, int* count);
TOVEL_EXPORT void tovel_enumerate_free(TovelPortEntry* entries, int count);
TOVEL_EXPORT int tovel_enumerate_strings(unsigned short* size, char* names, char* options, unsigned short* count);
TOVEL_EXPORT const char* tovel_command(const char* text);
TOVEL_EXPORT void tovel_chip_select(int device);
TOVEL_EXPORT int tovel_vxcmd_init(int first, int second);
TOVEL_EXPORT int tovel_vxcmd_cmd(unsigned short* words, int count, int check);

/* Far side of remote forwarding: performs one message received from a
 * tovelink in REMOTE mode and returns the reply (a result word, then data),
 * which stays valid until the next call on this thread.  tovelink's own
 * variables (SPIDEBUG..., SPITEST_..., SPISHIFTPERIODMODE) that messages set
 * hold for the later messages performed on the same thread: they start as
 * the process's at the thread's first message and go with the thread, so a
 * far side that serves each peer on a thread of its own keeps them apart. */
TOVEL_EXPORT const unsigned short* tovel_remote_cmd(const char* message, int length, const unsigned short** reply,
                                                    int* reply_length);

#ifdef __cplusplus
} /* extern "C" */

#include <atomic>

/*
 * A memory space and a byte address, passed by value to the tovel_*gp*
 * functions (whose exported names carry their argument types).  The word
 * address is the byte address shifted right by one.  The two virtual
 * operations exist for the callers' own use; tovelink never calls them.
 *
 * Spaces: 4 plain SPI word address; 1 paged memory through window 2; 2 paged
 * memory through window 1; 16 and 32 data memory of processor 1 and 0; 17 and
 * 33 paged memory of processor 1 and 0 through window 1.
 */
class GenericPointer {
public:
    GenericPointer() = default;
    GenericPointer(int space, uint32_t byteAddress) : space_(space), address_(byteAddress) {}
    GenericPointer(const GenericPointer&) = default;
    GenericPointer& operator=(const GenericPointer&) = default;
    virtual ~GenericPointer() = default;

    virtual unsigned short marker() const { return 0xDEAD; }
    virtual void touch() {}

    int space() const { return space_; }
    uint32_t byteAddress() const { return address_; }
    uint32_t wordAddress() const { return address_ >> 1; }
    void setSpace(int space) { space_ = space; }
    void setByteAddress(uint32_t byteAddress) { address_ = byteAddress; }

private:
    int32_t space_ = 0;
    uint32_t address_ = 0;
};

TOVEL_EXPORT int tovel_readgp(GenericPointer where, unsigned short* value);
TOVEL_EXPORT int tovel_writegp(GenericPointer where, unsigned short value);
TOVEL_EXPORT int tovel_readgp_verify(GenericPointer where, unsigned short* value);
TOVEL_EXPORT int tovel_writegp_verify(GenericPointer where, unsigned short value);
TOVEL_EXPORT int tovel_readgp_block(GenericPointer where, unsigned short count, unsigned short* buffer);
TOVEL_EXPORT int tovel_writegp_block(GenericPointer where, unsigned short count, const unsigned short* buffer);
TOVEL_EXPORT int tovel_readgp_block_verify(GenericPointer where, unsigned short count, unsigned short* buffer);
TOVEL_EXPORT int tovel_writegp_block_verify(GenericPointer where, unsigned short count, const unsigned short* buffer);

/* One page kind of a memory window: a page number is (word address >> shift)
 * + pageBase. */
struct TovelPageKind {
    bool valid;
    uint8_t shift;
    uint16_t pageBase;
};

/* A memory window of an Aerion chip: SPI base address, size in words, first
 * usable offset, and the five page kinds. */
struct TovelMemoryWindow {
    uint16_t spiBase;
    uint16_t size;
    uint16_t firstOffset;
    TovelPageKind kinds[5];
};

/* The description of one chip model, found by its version register. */
struct TovelChipDescription {
    // Identification: kind 0 means register 0xFE81, any other 0xFF9A; a row
    // matches when (register & mask) == value.
    uint16_t idKind;
    uint16_t idMask;
    uint16_t idValue;
    uint32_t number;
    const char* codeName;
    const char* modelName;
    uint32_t features;  // bit 0 space 2; bit 2 spaces 18/34 pass saving; bit 3 processor type 2
    // Registers.
    uint16_t controlRegister;
    uint16_t selectRegister;
    uint16_t runStateRegister;
    uint16_t window1PageRegister;
    uint16_t window2PageRegister;
    uint16_t resetRegister;
    uint16_t resetValue;
    uint16_t preResetRegister;  // 0 = none
    uint16_t preResetValue;
    uint16_t resetDoneRegister;
    uint16_t dataWindowBase;
    TovelMemoryWindow windows[3];
};

/* The process-wide holder of the current chip description. */
class TOVEL_EXPORT ChipHelper {
public:
    ChipHelper();
    const TovelChipDescription& description() const { return *current_.load(); }
    bool isEmpty() const;
    // Sets the description that matches a value of register 0xFE81 (the
    // empty one when none matches).
    void selectByFE81(uint16_t fe81);
    void selectEmpty();

private:
    // Changed under the SPI lock, read by any thread (tovel_chip_descript
    // reads it without the lock).
    std::atomic<const TovelChipDescription*> current_;
};

TOVEL_EXPORT const ChipHelper& tovel_chip_helper();
#endif /* __cplusplus */

#endif /* TOVELINK_TOVELINK_H */
