#!/usr/bin/python3
"""Host side of the baud-rate transfer over the modem lines, through RFC 2217.

Connects to the instrument's COM1 server with python3-serial and sends a new
host-link rate as 32 bits, least significant first, without a data byte:
the host's RTS is the instrument's strobe (its CTS), the host's DTR the data
line (its RI); the instrument answers ready on its DTR (the host's DSR) and
acknowledges every bit on its RTS (the host's CTS). The port opens at
--from-rate (the instrument's rate before) and follows to the new rate.

Exit status 0 when all 32 bits were acknowledged, 1 when the instrument
stopped answering, 2 when the port could not be opened.
"""

import argparse
import sys
import time

import serial


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.001)


def transfer(port, rate, timeout):
    # Opening raises RTS and DTR: the instrument sees CTS and RI together,
    # which starts its side of the transfer.
    port.rts = True
    port.dtr = True
    wait_for("instrument ready (DSR high)", lambda: port.dsr, timeout)
    port.rts = False
    for bit in range(32):
        port.dtr = bool((rate >> bit) & 1)
        port.rts = True
        wait_for("acknowledge of bit %d (CTS high)" % bit, lambda: port.cts, timeout)
        port.rts = False
        wait_for("end of bit %d (CTS low)" % bit, lambda: not port.cts, timeout)
    port.dtr = False
    # The instrument runs at the new rate from now on: the host port follows.
    port.baudrate = rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True, help="TCP port of the COM1 server on 127.0.0.1")
    parser.add_argument("--rate", type=int, required=True, help="the new host-link rate in baud")
    parser.add_argument("--from-rate", type=int, default=115200, help="the host-link rate before the transfer")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds to wait for each line answer")
    args = parser.parse_args()

    url = "rfc2217://127.0.0.1:%d" % args.port
    try:
        port = serial.serial_for_url(url, baudrate=args.from_rate, timeout=1, do_not_open=True)
        port.rts = True
        port.dtr = True
        port.open()
    except (serial.SerialException, OSError) as error:
        print("rfc2217_baud_client: cannot open %s: %s" % (url, error), file=sys.stderr)
        return 2
    try:
        transfer(port, args.rate, args.timeout)
    except TimeoutError as error:
        print("rfc2217_baud_client: no answer from the instrument: %s" % error, file=sys.stderr)
        return 1
    except serial.SerialException as error:
        print("rfc2217_baud_client: link failed: %s" % error, file=sys.stderr)
        return 1
    finally:
        port.close()
    print("rfc2217_baud_client: sent %d baud" % args.rate)
    return 0


if __name__ == "__main__":
    sys.exit(main())
