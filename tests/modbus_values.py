#!/usr/bin/python3
"""A Modbus RTU slave (pymodbus) holding known values, for the tests that read them back.

    modbus_values.py DEVICE

Slave 1 holds registers 0..99 (0, 1, 2: 42, 43, 44; the rest 0), input registers 0..99
(0, 1, 2: 7, 8, 9), coils and discrete inputs 0..99 (coils 0 and 2 on, inputs 1 and 2 on).
An address beyond 99 is answered with exception 2 (illegal data address). Prints "serving"
once the device is open, and runs until killed.
"""
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer


def block(first):
    return ModbusSequentialDataBlock(0, first + [0] * (100 - len(first)))


def main():
    slave = ModbusSlaveContext(
        co=block([1, 0, 1]), di=block([0, 1, 1]),
        hr=block([42, 43, 44]), ir=block([7, 8, 9]), zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    logging.basicConfig(level=logging.WARNING)
    print("serving", flush=True)
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=sys.argv[1],
                      baudrate=9600, parity="N", stopbits=1, bytesize=8, timeout=0.05)


if __name__ == "__main__":
    main()
