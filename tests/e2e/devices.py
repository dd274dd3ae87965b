"""External devices for the demo server to reach over TCP on loopback, run
inside the test process so a test can look at what they received."""

import asyncio
import logging
import socket
import threading

from harness import LOOPBACK, START_TIMEOUT, STOP_TIMEOUT

POLL_INTERVAL = 0.2
SEND_TIMEOUT = 30.0


def external_scenario(port, object_name="Стенд наладчика"):
    """One object in state 1 whose only device is external at the port."""
    device = {"name": "Внешний терминал", "modbusRTUAddr": 1, "kind": "external",
              "host": LOOPBACK, "port": port}
    return {"users": [{"login": "demo", "password": "demo"}],
            "objects": [{"name": object_name, "state": 1, "devices": [device]}]}


class ModbusTcpDevice:
    """A Modbus TCP server from pymodbus with holding registers 0…count-1,
    answering any unit address, on a port of its own choosing."""

    def __init__(self, case, registers, count=100):
        # Imported here so that a machine without pymodbus skips this test
        # rather than failing the others.
        try:
            from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                            ModbusSlaveContext)
            from pymodbus.server.async_io import ModbusTcpServer
        except ImportError as error:
            case.skipTest(f"pymodbus is not usable: {error}")
        # pymodbus reports the sessions it cancels on shutdown as errors.
        logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

        self.block = ModbusSequentialDataBlock(0, list(registers) + [0] * (count - len(registers)))
        context = ModbusServerContext(
            slaves=ModbusSlaveContext(hr=self.block, zero_mode=True), single=True)
        self.loop = asyncio.new_event_loop()
        started = threading.Event()

        def serve():
            asyncio.set_event_loop(self.loop)
            self.server = ModbusTcpServer(context, address=(LOOPBACK, 0), loop=self.loop)
            self.task = self.loop.create_task(self.server.serve_forever())
            self.loop.run_until_complete(self.server.serving)
            self.port = self.server.server.sockets[0].getsockname()[1]
            started.set()
            try:
                self.loop.run_until_complete(self.task)
            except asyncio.CancelledError:
                pass
            self.loop.close()

        self.thread = threading.Thread(target=serve, daemon=True)
        self.thread.start()
        if not started.wait(START_TIMEOUT):
            raise AssertionError("the pymodbus device did not start")
        case.addCleanup(self.stop)

    def registers(self, address, count):
        return self.block.getValues(address, count)

    def stop(self):
        async def shut_down():
            await self.server.shutdown()
            self.task.cancel()

        asyncio.run_coroutine_threadsafe(shut_down(), self.loop).result(STOP_TIMEOUT)
        self.thread.join(STOP_TIMEOUT)


class EchoDevice:
    """Sends every byte back on the connection it came from."""

    def __init__(self, case):
        self.listener = socket.create_server((LOOPBACK, 0))
        self.listener.settimeout(POLL_INTERVAL)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.connections = []
        self.workers = []
        self.acceptor = threading.Thread(target=self._accept, daemon=True)
        self.acceptor.start()
        case.addCleanup(self.stop)

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.settimeout(POLL_INTERVAL)
            self.connections.append(connection)
            worker = threading.Thread(target=self._echo, args=(connection,), daemon=True)
            self.workers.append(worker)
            worker.start()

    def _echo(self, connection):
        while not self.stopping.is_set():
            try:
                data = connection.recv(1 << 16)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            # A peer that stops reading must not hold the thread for ever.
            connection.settimeout(SEND_TIMEOUT)
            try:
                connection.sendall(data)
            except OSError:
                return
            connection.settimeout(POLL_INTERVAL)

    def stop(self):
        self.stopping.set()
        self.listener.close()
        self.acceptor.join(STOP_TIMEOUT)
        for connection in self.connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for worker in self.workers:
            worker.join(STOP_TIMEOUT)
        for connection in self.connections:
            connection.close()
