"""Checks of the server's own encodings against values fixed by the protocol."""

import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vqwire  # noqa: E402


class VaxTest(unittest.TestCase):
    def test_known_bytes(self):
        cases = [(1.0, "80400000"), (-1.0, "80c00000"), (0.5, "00400000"), (0.0, "00000000"),
                 (math.inf, "ff7fffff"), (-math.inf, "ffffffff"), (math.nan, "ff7fffff")]
        for value, wire in cases:
            self.assertEqual(vqwire.vax_bytes(value).hex(), wire, value)

    def test_round_trip_of_singles(self):
        for v in (3.25, -1234.5, 1e-30, 1e30, 0.1, 2.0 ** 126):
            single = struct.unpack("<f", struct.pack("<f", v))[0]
            self.assertEqual(vqwire.vax_value(vqwire.vax_bytes(single)), single)

    def test_frame_refuses_oversized_payloads(self):
        self.assertEqual(len(vqwire.frame(0, b"x" * 4092)), 4096)
        with self.assertRaises(ValueError):
            vqwire.frame(0, b"x" * 4093)

    def test_stream_string_prefixes(self):
        self.assertEqual(vqwire.stream_string("ab"), b"\x02ab")
        self.assertEqual(vqwire.stream_string("x" * 64)[:2], b"\x80\x40")
        self.assertEqual(vqwire.stream_string("x" * 16128)[:5], b"\xbf\x00\x00\x3f\x00")


if __name__ == "__main__":
    unittest.main()
