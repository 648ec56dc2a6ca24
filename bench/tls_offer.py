#!/usr/bin/python3
"""What a TLS server on 127.0.0.1 offers a client, as `openssl s_client` sees it: the protocol
versions, the TLS 1.2 ciphers and TLS 1.3 suites it accepts and which it prefers, the key
exchange groups, session tickets, renegotiation, compression and the certificate chain.

    bench/tls_offer.py PORT > offer.txt

Two servers that print the same text look the same to a phone. Used to check that a change of
the program's TLS layer leaves what it offers as it was (see bench/README.md).
"""

import itertools
import os
import re
import subprocess
import sys
import time


def s_client(port, *options, stdin=b"Q\n", linger=0.0):
    """s_client's report; with `linger`, the client waits that long after the handshake before it
    closes, so that what the server sends after the handshake (session tickets) arrives."""
    process = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                                "-servername", "127.0.0.1", *options],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    if linger:
        time.sleep(linger)
    out, err = process.communicate(stdin, timeout=20)
    return out.decode(errors="replace") + err.decode(errors="replace")


def negotiated(text):
    """(protocol, cipher) of a finished handshake, or None."""
    protocol = re.search(r"Protocol\s*:\s*(\S+)", text)
    cipher = re.search(r"Cipher is (\S+)", text) or re.search(r"Cipher\s*:\s*(\S+)", text)
    if not cipher or cipher.group(1) in ("(NONE)", "0000"):
        return None
    version = re.search(r"New, (TLSv[\d.]+|SSLv3),", text)
    return (version.group(1) if version else protocol.group(1) if protocol else "?",
            cipher.group(1))


def main():
    port = sys.argv[1]
    lines = []
    for flag in ("-tls1", "-tls1_1", "-tls1_2", "-tls1_3"):
        result = negotiated(s_client(port, flag))
        lines.append(f"protocol {flag[1:]}: {'accepted' if result else 'refused'}")

    ciphers = subprocess.run(["openssl", "ciphers", "ALL:COMPLEMENTOFALL:@SECLEVEL=0"],
                             capture_output=True, text=True).stdout.strip().split(":")
    accepted12 = []
    for cipher in ciphers:
        if cipher.startswith("TLS_"):
            continue
        if negotiated(s_client(port, "-tls1_2", "-cipher", cipher + ":@SECLEVEL=0")):
            accepted12.append(cipher)
    lines.append("TLS 1.2 ciphers accepted: " + " ".join(sorted(accepted12)))
    suites = ["TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_GCM_SHA256",
              "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256"]
    accepted13 = [s for s in suites
                  if negotiated(s_client(port, "-tls1_3", "-ciphersuites", s))]
    lines.append("TLS 1.3 suites accepted: " + " ".join(accepted13))

    # Whose order decides: the server's when it picks the same cipher whichever the client
    # lists first.
    for label, flag, option, accepted in (("TLS 1.2", "-tls1_2", "-cipher", accepted12),
                                          ("TLS 1.3", "-tls1_3", "-ciphersuites", accepted13)):
        picks = []
        for a, b in itertools.combinations(accepted, 2):
            first = negotiated(s_client(port, flag, option, f"{a}:{b}"))
            second = negotiated(s_client(port, flag, option, f"{b}:{a}"))
            picks.append(f"{a}|{b}: {first[1] if first else '-'} / {second[1] if second else '-'}")
        lines.append(f"{label} picks (client order a:b / b:a):")
        lines.extend("  " + p for p in picks)

    groups = ["X25519", "P-256", "X448", "P-521", "P-384", "ffdhe2048", "ffdhe3072", "ffdhe4096"]
    for group in groups:
        text = s_client(port, "-tls1_3", "-groups", group)
        lines.append(f"TLS 1.3 group {group}: {'accepted' if negotiated(text) else 'refused'}")
    text = s_client(port, "-tls1_3")
    key = re.search(r"Server Temp Key: (.*)", text)
    lines.append(f"TLS 1.3 default key exchange: {key.group(1) if key else '-'}")
    for cipher in ("ECDHE-RSA-AES256-GCM-SHA384", "DHE-RSA-AES256-GCM-SHA384"):
        text = s_client(port, "-tls1_2", "-cipher", cipher)
        key = re.search(r"Server Temp Key: (.*)", text)
        lines.append(f"TLS 1.2 {cipher} key exchange: {key.group(1) if key else '-'}")

    for flag in ("-tls1_2", "-tls1_3"):
        text = s_client(port, flag, stdin=b"", linger=0.5)
        tickets = len(re.findall(r"TLS session ticket lifetime hint", text))
        lines.append(f"{flag[1:]} session tickets: {'yes' if tickets else 'no'}")
        hint = re.search(r"TLS session ticket lifetime hint: (\d+)", text)
        lines.append(f"{flag[1:]} ticket lifetime hint: {hint.group(1) if hint else '-'}")
    for flag in ("-tls1_2", "-tls1_3"):
        session = f"/tmp/tls-offer-{os.getpid()}.session"
        s_client(port, flag, "-sess_out", session, stdin=b"", linger=0.5)
        text = s_client(port, flag, "-sess_in", session, stdin=b"")
        os.remove(session)
        lines.append(f"{flag[1:]} session resumed: {'yes' if 'Reused,' in text else 'no'}")
        session_id = re.search(r"Session-ID: (\S*)", s_client(port, flag, linger=0.5))
        lines.append(f"{flag[1:]} session identifier given: "
                     f"{'yes' if session_id and session_id.group(1) else 'no'}")
    text = s_client(port, "-tls1_2")
    lines.append("secure renegotiation: "
                 + ("supported" if "Secure Renegotiation IS supported" in text else "not supported"))
    lines.append("compression: " + (re.search(r"Compression: (.*)", text) or [None, "-"])[1])
    lines.append("ALPN: " + ("none" if "No ALPN negotiated" in s_client(port, "-alpn",
                                                                         "http/1.1") else "some"))
    text = s_client(port, "-tls1_3", "-showcerts")
    chain = re.findall(r"^\s*\d+ s:(.*)$", text, re.MULTILINE)
    lines.append(f"certificate chain: {len(chain)} certificate(s): " + " | ".join(chain))
    lines.append("client certificate asked: "
                 + ("yes" if "Acceptable client certificate CA names" in text else "no"))
    sigalgs = re.search(r"Peer signature type: (.*)", text)
    lines.append(f"signature: {sigalgs.group(1) if sigalgs else '-'}")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
