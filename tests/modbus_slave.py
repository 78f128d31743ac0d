#!/usr/bin/python3
"""A Modbus RTU slave, pymodbus's own, on a serial device: the real peer of the tests.

    tests/modbus_slave.py DEVICE [UNIT]

Serves UNIT (1 unless given) at 9600 8N1 with 200 coils, discrete inputs, holding and input
registers, all 0, and treats unit 0 as a broadcast (executed, never answered). Prints "ready"
once the device is open; runs until it is terminated.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer


async def main(device, unit):
    def block():
        return ModbusSequentialDataBlock(0, [0] * 200)

    slave = ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block())
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=device,
                                          baudrate=9600, broadcast_enable=True,
                                          defer_start=True)
    await server.start()
    print("ready", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 1))
