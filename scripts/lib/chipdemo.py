#!/usr/bin/env python3
"""Puts a constant table on the simulated chip through tovelink, or reads it back.

    chipdemo.py STAGE load TABLE.vdv   write the table's words into chip memory (verified)
    chipdemo.py STAGE check TABLE.vdv  read them back in a new process and compare
    chipdemo.py STAGE read "OPTIONS" ADDRESS...
                                       read words (hexadecimal addresses) through the
                                       transport the options of tovel_open name

Transport "DORSIM" reaches the simulated chip served by veltrixsim, so the
second run sees what the first one wrote.
"""
import ctypes
import sys


def read_table(path):
    """The (address, word) pairs of a word-image text file, at its ROM start address."""
    base = 0
    words = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").rstrip("\r\n")
            if line.startswith("// ROM START ADDRESS "):
                base = int(line.split()[-1], 16)
            elif line.startswith("@"):
                fields = line[1:].split()
                words.append((base + int(fields[0], 16), int(fields[1], 16)))
    return words


def read_words(lib, fail, options, addresses):
    """Prints the transport the options chose, its clock and the words read."""
    try:
        transport = lib.tovel_getvar(b"SPITRANS").decode()
        clock = lib.tovel_getvar(b"SPICLOCK").decode()
        print(f"  tovel_open(\"{options}\"): transport {transport}, SPICLOCK {clock or '(not told)'}")
        for text in addresses:
            address = int(text, 16)
            value = ctypes.c_ushort()
            if lib.tovel_read(address, ctypes.byref(value)) != 0:
                fail(f"reading {address:04x}")
            print(f"  {address:04x}: {value.value:04x}")
    finally:
        lib.tovel_close()


def main():
    stage, action = sys.argv[1:3]
    lib = ctypes.CDLL(f"{stage}/bin/libtovelink.so")
    lib.tovel_getvar.restype = ctypes.c_char_p

    def fail(what):
        text = ctypes.c_char_p()
        code = lib.tovel_get_last_error(None, ctypes.byref(text))
        sys.exit(f"{what} failed: error {code}: {(text.value or b'').decode()}")

    options = sys.argv[3] if action == "read" else "SPITRANS=DORSIM"
    if lib.tovel_open(options.encode(), -1, -1) != 1:
        fail(f"tovel_open(\"{options}\")")
    if action == "read":
        read_words(lib, fail, options, sys.argv[4:])
        return
    table = sys.argv[3]
    core = {2: "Veltrix", 3: "Aerion"}.get(lib.tovel_get_core_type(), "unknown")
    print(f"  opened transport {lib.tovel_getvar(b'SPITRANS').decode()}: a {core} chip")
    words = read_table(table)
    lib.tovel_lock(-1)
    try:
        for address, word in words:
            value = ctypes.c_ushort(word)
            if action == "load":
                if lib.tovel_write_verify(address, value) != 0:
                    fail(f"writing {address:04x}")
            else:
                if lib.tovel_read_verify(address, ctypes.byref(value)) != 0:
                    fail(f"reading {address:04x}")
                mark = "ok" if value.value == word else f"differs (table has {word:04x})"
                print(f"  {address:04x}: {value.value:04x}  {mark}")
                if value.value != word:
                    sys.exit(1)
    finally:
        lib.tovel_unlock()
        lib.tovel_close()
    if action == "load":
        print(f"  wrote {len(words)} words, each verified")


if __name__ == "__main__":
    main()
