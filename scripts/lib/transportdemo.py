#!/usr/bin/env python3
"""Reads chip words through tovelink on the transport that the options name.

    transportdemo.py STAGE "OPTIONS" ADDRESS...

Prints the transport, its SPI clock, and each word read (addresses in
hexadecimal).
"""
import ctypes
import sys


def main():
    stage, options, addresses = sys.argv[1], sys.argv[2], sys.argv[3:]
    lib = ctypes.CDLL(f"{stage}/bin/libtovelink.so")
    lib.tovel_getvar.restype = ctypes.c_char_p

    def fail(what):
        text = ctypes.c_char_p()
        code = lib.tovel_get_last_error(None, ctypes.byref(text))
        sys.exit(f"{what} failed: error {code}: {(text.value or b'').decode()}")

    if lib.tovel_open(options.encode(), -1, -1) != 1:
        fail(f"tovel_open(\"{options}\")")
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


if __name__ == "__main__":
    main()
