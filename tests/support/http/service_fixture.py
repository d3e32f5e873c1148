#!/usr/bin/env python3
"""A small HTTP/JSON device-access service for tests, on 127.0.0.1 and an ephemeral port printed on
the first line of stdout. It admits one login and passes requests on to devices behind a Modbus TCP
server (fieldsim --tcp), as the service does with its devices and drivers.

Usage: service_fixture.py MODBUS_TCP_PORT FIRST_LOGIN_TEXT SECOND_LOGIN_TEXT ID

Routes (GET):
  /services/user.ks/login?user=MD5(first)MD5(second)       -> {"login":{"response":{"sessionID":S}}}
      a wrong digest gets {"login":{"response":{"message":"Access denied"}}}
  /services/file.ks/writeRawDataToDevice?user=S&deviceID=ID&timeout=MS&data=HEX
      HEX is a Modbus TCP frame (header and PDU); the device's Modbus TCP reply comes back as
      {"responseData":HEX}
  /services/file.ks/writeRawData?user=S&driverID=ID&timeout=MS&data=HEX
      HEX is an RTU frame (address, PDU, CRC low byte first); the reply comes back as an RTU frame
  An unknown session gets {"error":"Access denied"}, another ID {"error":"Unknown device"} or
  {"error":"Unknown driver"}, a device that does not answer {"error":"No reply from the device"}.
Fixture controls (not recorded):
  /_fixture/expire         every session ends
  /_fixture/errors?count=N the next N device or driver requests get {"error":"Device busy"}
  /_fixture/requests       the recorded request paths, decoded, as a JSON list
  /_fixture/misfit?kind=K  the next device or driver reply does not answer its request: K is id
                           (another transaction id), protocol (protocol id 1), length (a length
                           field one too many), unit (another device's unit), address (another
                           device's address, with its CRC) or crc (a CRC that does not match)
"""
import hashlib
import json
import secrets
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

MODBUS_PORT = int(sys.argv[1])
EXPECTED_LOGIN = (hashlib.md5(sys.argv[2].encode()).hexdigest() +
                  hashlib.md5(sys.argv[3].encode()).hexdigest())
TARGET_ID = sys.argv[4]

lock = threading.Lock()
sessions = set()
requests = []
errors_left = [0]
misfit = [None]


def spoil(answer, kind, device_route):
    """The reply `answer` made into one that does not answer its request, as `kind` says."""
    frame = bytearray(answer)
    if device_route:
        index = {"id": 1, "protocol": 3, "length": 5, "unit": 6}[kind]
        frame[index] = (frame[index] + 1) & 0xFF
        return bytes(frame)
    if kind == "address":
        frame[0] = (frame[0] + 1) & 0xFF
        return bytes(frame[:-2]) + crc16(frame[:-2])
    frame[-1] ^= 0xFF
    return bytes(frame)


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def modbus_exchange(frame):
    """Sends one Modbus TCP frame and returns the reply frame, or None."""
    try:
        with socket.create_connection(("127.0.0.1", MODBUS_PORT), timeout=2) as s:
            s.sendall(frame)
            reply = b""
            while len(reply) < 6 or len(reply) < 6 + struct.unpack(">H", reply[4:6])[0]:
                part = s.recv(1024)
                if not part:
                    return None
                reply += part
            return reply
    except OSError:
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, document):
        data = json.dumps(document).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(parts.query).items()}
        if parts.path.startswith("/_fixture/"):
            return self.control(parts.path, query)
        with lock:
            requests.append(unquote(self.path))
        if parts.path == "/services/user.ks/login":
            if query.get("user") != EXPECTED_LOGIN:
                return self.reply({"login": {"response": {"message": "Access denied"}}})
            session = secrets.token_hex(8)
            with lock:
                sessions.add(session)
            return self.reply({"login": {"response": {"sessionID": session}}})
        with lock:
            known = query.get("user") in sessions
            busy = errors_left[0] > 0
            if known and busy:
                errors_left[0] -= 1
        if not known:
            return self.reply({"error": "Access denied"})
        if busy:
            return self.reply({"error": "Device busy"})
        data = bytes.fromhex(query.get("data", ""))
        if parts.path == "/services/file.ks/writeRawDataToDevice":
            if query.get("deviceID") != TARGET_ID:
                return self.reply({"error": "Unknown device"})
            answer = modbus_exchange(data)
        elif parts.path == "/services/file.ks/writeRawData":
            if query.get("driverID") != TARGET_ID:
                return self.reply({"error": "Unknown driver"})
            if len(data) < 4 or crc16(data[:-2]) != data[-2:]:
                return self.reply({"error": "CRC error in the request"})
            body = data[:-2]
            answer = modbus_exchange(struct.pack(">HHH", 1, 0, len(body)) + body)
            if answer is not None:
                answer = answer[6:] + crc16(answer[6:])
        else:
            return self.reply({"message": "no such service"})
        if answer is None:
            return self.reply({"error": "No reply from the device"})
        with lock:
            kind, misfit[0] = misfit[0], None
        if kind is not None:
            answer = spoil(answer, kind, parts.path == "/services/file.ks/writeRawDataToDevice")
        return self.reply({"responseData": answer.hex().upper()})

    def control(self, path, query):
        with lock:
            if path == "/_fixture/expire":
                sessions.clear()
            elif path == "/_fixture/errors":
                errors_left[0] = int(query.get("count", "1"))
            elif path == "/_fixture/misfit":
                misfit[0] = query.get("kind")
            elif path == "/_fixture/requests":
                return self.reply(list(requests))
        return self.reply({"ok": True})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
