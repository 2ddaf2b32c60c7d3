/*
 * The contract between tovelink and an SPI transport plug-in.
 *
 * A plug-in is a shared library exporting plain C functions whose names begin
 * with "spifns_".  tovelink looks them up by name (any may be missing), calls
 * spifns_init at once, asks spifns_get_version for transports of its table,
 * and calls spifns_close just before unloading the library.
 *
 * Rules every plug-in keeps:
 *  - spifns_init and spifns_close are counted; the device and the plug-in's
 *    lists are released only when the count returns to 0, so a second binding
 *    made for port enumeration never disturbs an open one.
 *  - A failing function returns 1 and leaves a code, a chip address and a
 *    text for spifns_get_last_error.  Only the value 1 means failure.  Codes
 *    259 and 517 are reserved for transient SPI transfer failures.
 *  - Texts returned by spifns_getvar and spifns_command stay valid until the
 *    next call of the same function.
 *  - spifns_sequence performs its items in order and never keeps the array.
 *
 * Layouts on 64-bit targets keep every field in its given order and give each
 * pointer its natural width (see the notes on each structure).
 */
#ifndef TOVELINK_SPIFNS_H
#define TOVELINK_SPIFNS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version that plug-ins report and that tovelink reports. */
#define SPIFNS_INTERFACE_VERSION 259

/* Reserved plug-in error codes for transient SPI transfer failures. */
#define SPIFNS_ERROR_TRANSIENT_A 259
#define SPIFNS_ERROR_TRANSIENT_B 517

/* Bit 0 of SpiVariable.flags: apply the default at open when no other source
 * names a value. */
#define SPIFNS_VAR_APPLY_DEFAULT 0x1u

/* One row of a plug-in's variable table (static data of the plug-in).
 * 64-bit layout: name @0 (8), defaultValue @8 (8), flags @16 (4), 4 bytes
 * padding; size 24. */
typedef struct SpiVariable {
    const char* name; /* upper case by convention; compared ignoring case */
    const char* defaultValue; /* may be null */
    uint32_t flags; /* SPIFNS_VAR_APPLY_DEFAULT */
} SpiVariable;

/* Kinds of a sequence item. */
#define TOVEL_SEQ_READ 0
#define TOVEL_SEQ_WRITE 1
#define TOVEL_SEQ_SETVAR 2

/* One step of a sequence.  The item never owns its buffer or texts.
 *
 * Kind 0 (read) and 1 (write): `count` words at consecutive word addresses
 * upward from `address`, in the caller's buffer `data` (unsigned short words).
 * Kind 2 (set variable): `name` is the variable's name and `data` points to
 * the value text (const char*, may be null).
 *
 * The original 32-bit layout packed the name pointer into address and count;
 * here it has a pointer-sized field of its own, placed where it stood.
 * 64-bit layout: kind @0 (4), address @4 (2), count @6 (2), name @8 (8),
 * data @16 (8); size 24, alignment 8. */
typedef struct TovelSequenceItem {
    int32_t kind;
    uint16_t address;
    uint16_t count;
    const char* name;
    void* data;
} TovelSequenceItem;

/* One listed SPI port (filled by tovel_enumerate, freed by
 * tovel_enumerate_free; the three texts are owned by the entry).
 * 64-bit layout: options @0 (8), transport @8 (8), port @16 (4), 4 bytes
 * padding, name @24 (8); size 32. */
typedef struct TovelPortEntry {
    char* options; /* "SPITRANS=%s SPIPORT=%d", ready for tovel_open */
    char* transport; /* table name, or the plug-in file name */
    int32_t port; /* as the plug-in reported it */
    char* name; /* display text, as the plug-in reported it */
} TovelPortEntry;

/* The trace printer handed to a plug-in: one complete text per call. */
typedef void (*spifns_debug_callback)(const char* text);

/* The port report of spifns_enumerate_ports. */
typedef void (*spifns_port_callback)(int port, const char* text, void* user);

/* The sixteen exports, in lookup order: X(name, return type, parameters)
 * for the export spifns_<name>.  One list serves the function-pointer types
 * spifns_<name>_t, the declarations below, and the host's binding, which
 * looks the exports up in this order.
 *  1 spifns_init: 0 on success.
 *  2 spifns_getvarlist: the variable table and its row count.
 *  3 spifns_vxcmd_init: the two chip addresses of the VXCMD-over-SPI mailbox.
 *  4 spifns_vxcmd_cmd: sends one VXCMD unit (16-bit words) and overwrites the
 *    words with the reply.
 *  5 spifns_veltrix_vek_stopped: 1 stopped, 0 running, -1 chip silent.
 *  6 spifns_command: a reply text or null.
 *  7 spifns_getvar: the value; an empty text for an unknown name.
 *  8 spifns_chip_select: device number on an SPI multiplexer.
 *  9 spifns_close.
 * 10 spifns_get_last_error: code; address and text through the (nullable)
 *    out pointers.
 * 11 spifns_set_debug_callback.
 * 12 spifns_enumerate_ports: one report per usable port.
 * 13 spifns_remote_ip: four octets, most significant first, in the low bytes.
 * 14 spifns_remote_cmd: carries one remote message; reply length in bytes.
 * 15 spifns_sequence.
 * 16 spifns_get_version: SPIFNS_INTERFACE_VERSION. */
#define SPIFNS_ENTRY_POINTS(X)                                                                            \
    X(init, int, (void))                                                                                  \
    X(getvarlist, void, (const SpiVariable** list, int* count))                                           \
    X(vxcmd_init, int, (int first, int second))                                                           \
    X(vxcmd_cmd, int, (unsigned short* words, int count, int check))                                      \
    X(veltrix_vek_stopped, int, (void))                                                                   \
    X(command, const char*, (const char* text))                                                           \
    X(getvar, const char*, (const char* name))                                                            \
    X(chip_select, void, (int device))                                                                    \
    X(close, void, (void))                                                                                \
    X(get_last_error, int, (unsigned short* address, const char** text))                                  \
    X(set_debug_callback, void, (spifns_debug_callback printer))                                          \
    X(enumerate_ports, void, (spifns_port_callback report, void* user))                                   \
    X(remote_ip, int, (int a, int b, int c, int d))                                                       \
    X(remote_cmd, int, (const char* message, int length, const unsigned short** reply, int* replyLength)) \
    X(sequence, int, (TovelSequenceItem * items, int count))                                              \
    X(get_version, int, (void))

#if defined(__GNUC__)
#define SPIFNS_EXPORT __attribute__((visibility("default")))
#else
#define SPIFNS_EXPORT
#endif

/* The function-pointer types, spifns_init_t and so on. */
#define SPIFNS_POINTER_TYPE(name, result, parameters) typedef result(*spifns_##name##_t) parameters;
SPIFNS_ENTRY_POINTS(SPIFNS_POINTER_TYPE)
#undef SPIFNS_POINTER_TYPE

/* The exports themselves, for plug-ins to define (each is optional). */
#define SPIFNS_DECLARATION(name, result, parameters) SPIFNS_EXPORT result spifns_##name parameters;
SPIFNS_ENTRY_POINTS(SPIFNS_DECLARATION)
#undef SPIFNS_DECLARATION

/* Beside the sixteen, an export of the carrier of transport REMOTE, looked
 * up on its own and optional: whether the far host is at a message of this
 * process that waits for its reply (1: it gave a sign of life lately, for
 * it waits for its chip or its lock; 0: it gave none; -1: no message waits,
 * or the far side tells nothing).  Any thread may ask while another's
 * message waits. */
typedef int (*spifns_far_host_heard_t)(void);
SPIFNS_EXPORT int spifns_far_host_heard(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(void*) != 8 || sizeof(TovelSequenceItem) == 24, "sequence item layout");
static_assert(sizeof(void*) != 8 || sizeof(TovelPortEntry) == 32, "port entry layout");
static_assert(sizeof(void*) != 8 || sizeof(SpiVariable) == 24, "variable row layout");
#endif

#endif /* TOVELINK_SPIFNS_H */
