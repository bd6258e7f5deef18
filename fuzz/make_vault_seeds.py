"""Writes the vault_file harness's seeds: three small states, each as a sealed vault file (first
byte 0) and as the plaintext the harness seals itself (first byte 1), with the harness's key at
work factor 1. Needs python3-cryptography and the zstd tool. Usage: make_vault_seeds.py DIR"""
import base64, hashlib, hmac, os, struct, subprocess, sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

KEY = bytes((0x42 + i) & 0xFF for i in range(32))  # as in vault_file.cpp


def b64(b):
    return base64.b64encode(b).decode().rstrip("=")


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def seal(plain, work_factor=1):
    file_key, salt = os.urandom(16), os.urandom(16)
    wrap = hashlib.scrypt(KEY, salt=b"age-encryption.org/v1/scrypt" + salt, n=2**work_factor,
                          r=8, p=1, dklen=32)
    body = ChaCha20Poly1305(wrap).encrypt(b"\0" * 12, file_key, None)
    header = f"age-encryption.org/v1\n-> scrypt {b64(salt)} {work_factor}\n{b64(body)}\n---"
    mac = hmac.new(hkdf(file_key, b"", b"header"), header.encode(), hashlib.sha256).digest()
    nonce = os.urandom(16)
    payload_key = hkdf(file_key, nonce, b"payload")
    chunks = [plain[i:i + 65536] for i in range(0, len(plain), 65536)] or [b""]
    payload = b""
    for i, chunk in enumerate(chunks):
        last = b"\x01" if i == len(chunks) - 1 else b"\x00"
        payload += ChaCha20Poly1305(payload_key).encrypt(i.to_bytes(11, "big") + last, chunk, None)
    return (header + " " + b64(mac) + "\n").encode() + nonce + payload


def u32(n):
    return struct.pack("<I", n)


def text(s):
    return u32(len(s)) + s


def state(clients):
    out = b"VHS1" + u32(len(clients))
    for name, records in clients:
        out += text(name) + u32(len(records))
        for key, value, expires in records:
            out += text(key) + text(value)
            out += b"\x01" + struct.pack("<Q", expires) if expires is not None else b"\x00"
    return out


def zstd(b):
    # The size must be in the frame: the reader refuses a frame that does not state it.
    return subprocess.run(["zstd", "-q", "-c", "-3", f"--stream-size={len(b)}"], input=b,
                          capture_output=True, check=True).stdout


out = sys.argv[1]
states = [
    state([]),
    state([(b"vornhub", [(b"wu_bwd_z2", bytes(range(32)), None)])]),
    state([(b"vornhub", [(b"a", b"1", 5), (b"wu_bwd_z2", b"k" * 31, None)]), (b"other", [])]),
]
for i, s in enumerate(states):
    with open(f"{out}/file-{i}", "wb") as f:
        f.write(b"\x00" + seal(zstd(s)))
    with open(f"{out}/plain-{i}", "wb") as f:
        f.write(b"\x01" + zstd(s))
