#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets from the worked frames and answers.

Run from anywhere: python3 fuzz/make_seeds.py. The files it writes are kept in the
repository; rerun it after changing the input format of a target.
"""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def frame(*body):
    data = bytes([0xFF, 0xAA, *body])
    return data + bytes([sum(data) & 0xFF])


def readout(selection_record=None):
    """A 67-byte readout answer whose records hold the console's start values."""
    record = bytearray(30)
    record[0:2] = (8).to_bytes(2, "little")
    record[2] = 180
    record[7:10] = (1600).to_bytes(3, "little")
    record[11] = 1
    record[12:14] = (50).to_bytes(2, "little")
    record[14:16] = (20).to_bytes(2, "little")
    record[16:18] = (200).to_bytes(2, "little")
    record[21] = 1
    record[24] = 1
    other = bytearray(record)
    other[0:2] = (32767).to_bytes(2, "little")
    other[2] = 255
    other[7:10] = (16777215).to_bytes(3, "little")
    other[11] = 0
    if selection_record is not None:
        other[12:14] = selection_record.to_bytes(2, "little")
    return bytes([0xFF, 0xEF, 0x01, 0x03, 0x0F, 0x00, 0x00]) + bytes(record) + bytes(other)


ANSWERS = [bytes.fromhex(h) for h in (
    "ffef0103030000", "ffef01030e0000", "ffef01000c080f", "ffef01000c08f0", "ffef01000c0900",
    "ffef01000c0955", "ffef01000c050f", "ffefbe05000000", "ffefbe05030000", "ffee0103030000",
    "ffef01000c09ff", "ffef01000c0800",
)]


def receive_input(setup, chunks):
    out = bytearray([setup])
    for chunk, flags in chunks:
        out += struct.pack("<H", len(chunk) | flags) + chunk
    return bytes(out)


def receive_seeds():
    first = bytes.fromhex("ffffef0103000000")
    seeds = {
        "first_doubled_ff": receive_input(0, [(first, 0), (first, 0)]),
        "first_exactly_ffff": receive_input(0, [(b"\xff\xff", 0), (ANSWERS[0], 0)]),
        "other_event_first": receive_input(0, [(ANSWERS[0], 0x8000), (first, 0)]),
        "two_answers_one_chunk": receive_input(0, [(ANSWERS[0] + ANSWERS[1], 0)]),
        "split_byte_by_byte": receive_input(0, [(bytes([b]), 0) for b in ANSWERS[7]]),
        "readout_motor1": receive_input(8, [(readout(), 0)]),
        "readout_motor2": receive_input(9, [(ANSWERS[0], 0), (readout(0x8001), 0)]),
        "readout_no_motor": receive_input(10, [(readout(), 0)]),
        "readout_short": receive_input(8, [(readout()[:40], 0)]),
        "readout_id_marker": receive_input(8, [(readout()[:2] + b"\xbe\x07" + readout()[4:], 0)]),
        "log_full": receive_input(0x10, [(bytes(range(256)) * 4, 0), (ANSWERS[0], 0x4000)]),
        "log_nearly_full": receive_input(0x20, [(a, 0) for a in ANSWERS]),
        "oversized": receive_input(0x30, [(bytes(1024), 0), (b"\xff" * 300, 0)]),
        "empty_chunk": receive_input(0, [(b"", 0), (first, 0)]),
        # A 7-byte answer with the readout's code before the readout, and a readout that may
        # be such an answer and a readout, then the next answer.
        "short_read_code_before_readout":
            receive_input(8, [(bytes.fromhex("ffef01000f0000") + readout() + ANSWERS[0], 0)]),
        "readout_may_be_two":
            receive_input(8, [(readout()[:7] + bytes.fromhex("ffef09030f") + readout()[12:], 0),
                              (ANSWERS[1], 0)]),
    }
    for i, answer in enumerate(ANSWERS):
        seeds[f"answer_{i:02}"] = receive_input(0, [(ANSWERS[0], 0), (answer, 0)])
    return seeds


def convert_input(sender, flags, k, *texts):
    return bytes([sender, flags, k]) + b"\0".join(t.encode() for t in texts)


def convert_seeds():
    worked = {
        "set_id": (0, "5"), "read_id": (1,), "step_angle": (2, "1", "8", "1.8"),
        "read_arrived": (3, "1"), "distance": (4, "1", "1600"), "start_freq": (5, "1", "50"),
        "speed": (6, "1", "200", "20"), "stop": (7, "1"), "forward": (8, "1"),
        "reverse": (9, "1"), "run": (10, "1"), "run_mode": (11, "1", "0"),
        "stop_mode": (12, "1", "1"), "homing": (13, "1", "0"), "io": (14, "1"),
        "mode5": (15, "1", "0"), "save": (16, "1"), "read_data": (17, "1"), "hidden": (18, "1"),
    }
    seeds = {name: convert_input(args[0], 0, 180, *args[1:]) for name, args in worked.items()}
    edges = [
        (0, "255.5"), (0, " 1 2"), (2, "1", "32767", "2.555"), (2, "1", "-1", "0.005"),
        (4, "1", "16777215"), (4, "1", "16777216"), (4, "1", "1600.5"), (4, "1", "1,600"),
        (4, "1", "&O777777"), (6, "1", "32767", "32768"), (6, "1", "200.5", "-1"),
        (6, "1", "255.5", "20"), (6, "1", "1E400", "&HFFFF"), (5, "１２", "&H"),
        (11, "&HFFFFFFFF", "1E-400"), (12, "abc", "-1E400"), (13, "-", "."),
        (15, "", "9" * 400), (2, "1", "8", "1E307"),
    ]
    for i, args in enumerate(edges):
        seeds[f"edge_{i:02}"] = convert_input(args[0], i & 7, (i * 37) & 0xFF, *args[1:])
    return seeds


def board_seeds():
    worked = [
        frame(1, 3, 1, 8, 0, 0xB4, 0), frame(1, 3, 3, 0x40, 6, 0, 0), frame(1, 3, 4, 1, 0x32, 0, 0),
        frame(1, 3, 5, 0x14, 0, 0xC8, 0), frame(1, 3, 9, 0, 0, 0, 0), frame(1, 0, 0x0C, 5, 9, 0, 0),
        frame(1, 0, 0x0C, 5, 8, 0, 0), frame(1, 3, 0x0E, 0, 0, 0, 0), frame(1, 3, 0x0F, 0, 0, 0, 0),
        frame(0xBD, 5, 0, 0, 0, 0, 0), frame(0xBE, 0, 0, 0, 0, 0, 0), frame(1, 4, 7, 0, 0, 0, 0),
    ]
    seeds = {f"frame_{i:02}": bytes([i * 29 & 0xFF]) + f for i, f in enumerate(worked)}
    seeds["all_frames"] = b"\x01" + b"".join(worked)
    seeds["garbage_then_frames"] = b"\x07" + b"\xff\xaa\x01\xff\xff\xaa" + b"".join(worked[:3])
    seeds["bad_checksum"] = b"\x03" + frame(1, 3, 9, 0, 0, 0, 0)[:-1] + b"\x00" + worked[0]
    seeds["run_and_wait"] = b"\x05" + frame(1, 3, 3, 0x10, 0, 0, 0) + frame(1, 3, 9, 0, 0, 0, 0)
    return seeds


def main():
    for target, seeds in (("fuzz_receive", receive_seeds()), ("fuzz_convert", convert_seeds()),
                          ("fuzz_board", board_seeds())):
        folder = HERE / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
