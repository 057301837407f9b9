#!/usr/bin/env python3
"""DER surgery on the openssl-made SignedData fixtures (test data only).

  splice_der.py sigdigest MSG              SHA-256 (hex) of the first SignerInfo's signature value
  splice_der.py addtoken MSG TOKEN OUT     MSG with TOKEN as unsigned attribute 1.3.6.1.4.1.311.3.3.1
  splice_der.py bare MSG OUT               the SignedData without its ContentInfo wrapper
  splice_der.py sidrange MSG               byte range "start end" of the first SignerInfo's
                                           issuerAndSerialNumber (unsigned metadata)
  splice_der.py certblock CERT KIND OUT    a 256-byte PKCS#1 block over SHA-256 of CERT's TBS, to be raw-
                                           signed: KIND ok | type0 | wrongoid | trailing
  splice_der.py withsig CERT SIG OUT       CERT with its signature value replaced by SIG
  splice_der.py spc CONTENT OUT            an Authenticode SpcIndirectDataContent carrying SHA-256(CONTENT)
  splice_der.py spcdigest SPC OUT          SHA-256 of its contents octets (what the signer signs)
  splice_der.py indirect SPC SIG OUT CERT...  SignedData (indirect data, no signed attributes)
                                           with signature SIG by the first CERT
  splice_der.py tbs CERT OUT               the to-be-signed part (DER) of a certificate
  splice_der.py unhex TEXT OUT             hex text (e.g. openssl's modulus print) to bytes
"""
import hashlib
import sys

TIMESTAMP_TOKEN_OID = bytes([0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01])


def read(data, pos):
    """(tag, header length, value length) of the element at pos."""
    tag = data[pos]
    first = data[pos + 1]
    if first < 0x80:
        return tag, 2, first
    count = first & 0x7F
    return tag, 2 + count, int.from_bytes(data[pos + 2:pos + 2 + count], "big")


def children(data):
    out, pos = [], 0
    while pos < len(data):
        tag, hdr, length = read(data, pos)
        out.append((tag, data[pos + hdr:pos + hdr + length]))
        pos += hdr + length
    return out


def encode(tag, value):
    n = len(value)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + value


def signed_data(msg):
    (tag, info), = children(msg)
    oid, explicit = children(info)
    (sd_tag, sd), = children(explicit[1])
    return sd


def signer_infos(msg):
    return children(signed_data(msg))[-1][1]


def main():
    cmd = sys.argv[1]
    msg = open(sys.argv[2], "rb").read()
    if cmd == "sigdigest":
        signer = children(children(signer_infos(msg))[0][1])
        signature = [v for t, v in signer if t == 0x04][-1]
        print(hashlib.sha256(signature).hexdigest())
    elif cmd == "addtoken":
        token = open(sys.argv[3], "rb").read()
        first, *rest = children(signer_infos(msg))
        fields = b"".join(encode(t, v) for t, v in children(first[1]))
        attribute = encode(0x30, TIMESTAMP_TOKEN_OID + encode(0x31, token))
        signer = encode(0x30, fields + encode(0xA1, attribute))
        infos = encode(0x31, signer + b"".join(encode(t, v) for t, v in rest))
        sd_fields = children(signed_data(msg))[:-1]
        sd = encode(0x30, b"".join(encode(t, v) for t, v in sd_fields) + infos)
        (tag, info), = children(msg)
        oid = children(info)[0]
        out = encode(0x30, encode(oid[0], oid[1]) + encode(0xA0, sd))
        open(sys.argv[4], "wb").write(out)
    elif cmd == "sidrange":
        # Walk down by offsets: ContentInfo > [0] > SignedData > last SET > first SignerInfo > 2nd field.
        pos = 0
        for step in ("enter", "skip1", "enter", "enter", "last", "enter", "enter", "skip1"):
            tag, hdr, length = read(msg, pos)
            if step == "enter":
                end = pos + hdr + length
                pos += hdr
            elif step == "skip1":
                pos += hdr + length
            elif step == "last":
                while pos + hdr + length < end:
                    pos += hdr + length
                    tag, hdr, length = read(msg, pos)
        tag, hdr, length = read(msg, pos)
        print(pos, pos + hdr + length)
    elif cmd == "certblock":
        (tag, cert), = children(msg)
        tbs_tag, tbs = children(cert)[0]
        digest = hashlib.sha256(encode(tbs_tag, tbs)).digest()
        kind = sys.argv[3]
        sha256_oid = bytes.fromhex("0609608648016503040201")
        sha512_oid = bytes.fromhex("0609608648016503040203")
        oid = sha512_oid if kind == "wrongoid" else sha256_oid
        info = encode(0x30, encode(0x30, oid + b"\x05\x00") + encode(0x04, digest))
        if kind == "trailing":
            info += b"\x00"
        if kind == "type0":
            block = b"\x00\x00" + b"\x00" * (256 - 2 - len(info)) + info
        else:
            block = b"\x00\x01" + b"\xff" * (256 - 3 - len(info)) + b"\x00" + info
        open(sys.argv[4], "wb").write(block)
    elif cmd == "withsig":
        sig = open(sys.argv[3], "rb").read()
        (tag, cert), = children(msg)
        (tbs_tag, tbs), (alg_tag, alg), _ = children(cert)
        out = encode(0x30, encode(tbs_tag, tbs) + encode(alg_tag, alg) + encode(0x03, b"\x00" + sig))
        open(sys.argv[4], "wb").write(out)
    elif cmd == "spc":
        spc_pe_image_data = encode(0x06, bytes.fromhex("2B06010401823702010F"))
        data = encode(0x30, spc_pe_image_data + encode(0x30, b""))
        sha256 = encode(0x30, encode(0x06, bytes.fromhex("608648016503040201")) + b"\x05\x00")
        open(sys.argv[3], "wb").write(encode(0x30, data + encode(0x30, sha256 + encode(0x04, hashlib.sha256(msg).digest()))))
    elif cmd == "spcdigest":
        (tag, value), = children(msg)
        open(sys.argv[3], "wb").write(hashlib.sha256(value).digest())
    elif cmd == "indirect":
        signature = open(sys.argv[3], "rb").read()
        certs = [open(name, "rb").read() for name in sys.argv[5:]]
        (tag, cert), = children(certs[0])
        tbs_fields = children(children(cert)[0][1])
        serial, issuer = tbs_fields[1], tbs_fields[3]
        sha256 = encode(0x30, encode(0x06, bytes.fromhex("608648016503040201")) + b"\x05\x00")
        rsa = encode(0x30, encode(0x06, bytes.fromhex("2A864886F70D010101")) + b"\x05\x00")
        signer = encode(0x30, encode(0x02, b"\x01") + encode(0x30, encode(*issuer) + encode(*serial)) + sha256 + rsa +
                        encode(0x04, signature))
        encap = encode(0x30, encode(0x06, bytes.fromhex("2B0601040182370201 04".replace(" ", ""))) + encode(0xA0, msg))
        sd = encode(0x30, encode(0x02, b"\x01") + encode(0x31, sha256) + encap + encode(0xA0, b"".join(certs)) +
                    encode(0x31, signer))
        signed_data_oid = encode(0x06, bytes.fromhex("2A864886F70D010702"))
        open(sys.argv[4], "wb").write(encode(0x30, signed_data_oid + encode(0xA0, sd)))
    elif cmd == "tbs":
        (tag, cert), = children(msg)
        tbs_tag, tbs = children(cert)[0]
        open(sys.argv[3], "wb").write(encode(tbs_tag, tbs))
    elif cmd == "unhex":
        open(sys.argv[3], "wb").write(bytes.fromhex(msg.decode().strip()))
    elif cmd == "bare":
        open(sys.argv[3], "wb").write(encode(0x30, signed_data(msg)))


main()
